// node: a small stand-in for the browser's Web Audio, media elements, page
// events and clock, which the check steps by hand (promises settle when it
// yields to the event loop) (fakeAudio.*): decodings
// finish or fail when told, sources end when told, a gesture is an event.
(function() {
  const f = globalThis.fakeAudio = { now: 0, activated: false, decodes: [], sources: [], elements: [], listeners: [], ctx: null };
  Object.defineProperty(globalThis, 'performance', { configurable: true, value: { now: () => f.now } });
  const on = (target, type, fn) => f.listeners.push({ target, type, fn });
  const fire = (target, type) => f.listeners.forEach((l) => { if (l.target === target && l.type === type) l.fn(); });
  globalThis.addEventListener = (type, fn) => on(globalThis, type, fn);
  globalThis.removeEventListener = () => {};
  globalThis.document = { visibilityState: 'visible', addEventListener: (type, fn) => on(globalThis.document, type, fn),
                          removeEventListener: () => {} };
  class Node { connect(to) { this.to = to; } disconnect() { this.to = null; } }
  class Gain extends Node { constructor() { super(); this.gain = { value: 1 }; } }
  class Source extends Node {
    constructor() { super(); this.loop = false; this.started = false; this.stopped = false; this.stopAt = -1; }
    start() { this.started = true; f.sources.push(this); }
    stop(at) { if (at === undefined) this.stopped = true; else this.stopAt = at; }
  }
  globalThis.AudioContext = class {
    constructor() { this.state = 'suspended'; this.currentTime = 0; this.destination = new Node(); f.ctx = this; }
    createGain() { return new Gain(); }
    createBufferSource() { return new Source(); }
    createMediaElementSource(element) { const n = new Node(); n.element = element; return n; }
    resume() { this.state = 'running'; if (this.onstatechange) this.onstatechange(); return Promise.resolve(); }
    suspend() { this.state = 'suspended'; return Promise.resolve(); }
    close() { this.state = 'closed'; return Promise.resolve(); }
    decodeAudioData(bytes, ok, fail) { f.decodes.push({ ok, fail, size: bytes.byteLength }); }
  };
  globalThis.Audio = class {
    constructor() { this.paused = true; this.currentTime = 0; this.loop = false; f.elements.push(this); }
    // As browsers do: no playing before the page's first gesture.
    play() {
      if (!f.activated) return Promise.reject(Object.assign(new Error('no gesture yet'), { name: 'NotAllowedError' }));
      this.paused = false;
      return Promise.resolve();
    }
    pause() { this.paused = true; }
  };
  f.gesture = () => { f.activated = true; fire(globalThis, 'pointerdown'); };
  f.setHidden = (hidden) => {
    globalThis.document.visibilityState = hidden ? 'hidden' : 'visible';
    fire(globalThis.document, 'visibilitychange');
  };
  f.finishDecodes = (seconds) => { f.decodes.splice(0).forEach((d) => d.ok({ duration: seconds })); };
  f.failDecodes = () => { f.decodes.splice(0).forEach((d) => d.fail(new Error('not audio'))); };
  // The last started source ends by itself.
  f.endLast = () => { const s = f.sources[f.sources.length - 1]; s.stopped = true; if (s.onended) s.onended(); };
})();
