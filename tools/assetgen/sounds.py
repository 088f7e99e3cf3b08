"""Every sound of the game, synthesised here and encoded to MP3 with lame.

Music loops are rendered into a buffer of exactly their length; note tails that
run past the end wrap to the start, so the loop has no seam. Voice lines are
espeak-ng's Japanese voice (female variant 5), raised a little and softened with
sox into one girl's voice.
"""
import math
import os
import subprocess
import tempfile
import warnings
import wave

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import audioop  # C speed mixing of whole sample buffers

from common import Rng

RATE = 44100
AMP = 1 << 22           # per-note amplitude inside the 32-bit mix buffer


# ---------------------------------------------------------------- synthesis

def midi_freq(m):
    return 440.0 * 2 ** ((m - 69) / 12)


_cache = {}


def tone(inst, midi, dur, vel=1.0):
    """One note as 32-bit little-endian samples (cached)."""
    key = (inst, midi, round(dur, 3), round(vel, 2))
    if key in _cache:
        return _cache[key]
    f = midi_freq(midi)
    tail = {"pad": 0.9, "bell": 1.6, "ep": 0.9, "pluck": 0.35, "bass": 0.25, "flute": 0.25, "box": 1.4}[inst]
    n = int((dur + tail) * RATE)
    out = [0] * n
    w = 2 * math.pi * f / RATE
    sin = math.sin
    exp = math.exp
    if inst == "ep":
        parts = ((1, 1.0), (2, 0.28), (3, 0.08))
        for i in range(n):
            t = i / RATE
            env = exp(-t * 2.2) * min(1.0, t * 200) * (1.0 if t < dur else exp(-(t - dur) * 9))
            out[i] = env * (sin(w * i) + 0.28 * sin(2 * w * i) * exp(-t * 3) + 0.08 * sin(3 * w * i))
    elif inst == "pad":
        att = min(0.6, dur / 3)
        for i in range(n):
            t = i / RATE
            env = min(1.0, t / att) * (1.0 if t < dur else exp(-(t - dur) * 5))
            out[i] = env * 0.5 * (sin(w * i) + sin(w * 1.004 * i + 1.0) + 0.3 * sin(w * 2.002 * i))
    elif inst == "bell":
        for i in range(n):
            t = i / RATE
            env = exp(-t * 3.2) * min(1.0, t * 400)
            out[i] = env * (sin(w * i) + 0.35 * sin(w * 2.76 * i) * exp(-t * 6) + 0.12 * sin(w * 5.4 * i) * exp(-t * 10))
    elif inst == "box":  # music box
        for i in range(n):
            t = i / RATE
            env = exp(-t * 2.6) * min(1.0, t * 600)
            out[i] = env * (sin(w * i) + 0.25 * sin(w * 4.0 * i) * exp(-t * 8) + 0.1 * sin(w * 6.1 * i) * exp(-t * 14))
    elif inst == "pluck":
        for i in range(n):
            t = i / RATE
            env = exp(-t * 9) * min(1.0, t * 500)
            out[i] = env * (sin(w * i) + 0.5 * sin(2 * w * i) * exp(-t * 14) + 0.2 * sin(3 * w * i) * exp(-t * 20))
    elif inst == "bass":
        for i in range(n):
            t = i / RATE
            env = min(1.0, t * 150) * (exp(-t * 1.5) if t < dur else exp(-dur * 1.5) * exp(-(t - dur) * 14))
            out[i] = env * (sin(w * i) + 0.25 * sin(2 * w * i))
    elif inst == "flute":
        ph = 0.0
        for i in range(n):
            t = i / RATE
            ph += w * (1 + 0.005 * sin(2 * math.pi * 5.2 * t) * min(1.0, t * 2))   # gentle vibrato
            env = min(1.0, t * 12) * (1.0 if t < dur else exp(-(t - dur) * 14)) * (0.85 + 0.15 * exp(-t * 3))
            out[i] = env * (sin(ph) + 0.12 * sin(2 * ph))
    data = _pack([v * vel for v in out])
    _cache[key] = data
    return data


def _pack(samples, amp=AMP):
    import array
    a = array.array("i", (int(v * amp) for v in samples))
    return a.tobytes()


def noise_burst(dur, decay, seed, vel=1.0, hp=True):
    rng = Rng(seed)
    n = int(dur * RATE)
    out = []
    prev = 0.0
    for i in range(n):
        x = rng.uniform(-1, 1)
        y = x - prev if hp else x
        prev = x
        out.append(y * math.exp(-i / RATE * decay) * vel)
    return _pack(out)


def kick(vel=1.0):
    n = int(0.25 * RATE)
    out = []
    ph = 0.0
    for i in range(n):
        t = i / RATE
        f = 50 + 90 * math.exp(-t * 30)
        ph += 2 * math.pi * f / RATE
        out.append(math.sin(ph) * math.exp(-t * 14) * vel)
    return _pack(out)


class Track:
    """A mix buffer of a fixed length in samples; loop=True wraps note tails."""

    def __init__(self, seconds, loop=True):
        self.n = int(round(seconds * RATE))
        self.buf = bytearray(self.n * 4)
        self.loop = loop

    def add(self, start_s, data, gain=1.0):
        if gain != 1.0:
            data = audioop.mul(data, 4, gain)
        pos = int(round(start_s * RATE)) * 4
        total = len(self.buf)
        while data:
            if pos >= total:
                if not self.loop:
                    return
                pos %= total
            room = total - pos
            chunk, data = data[:room], data[room:]
            self.buf[pos:pos + len(chunk)] = audioop.add(bytes(self.buf[pos:pos + len(chunk)]), chunk, 4)
            pos += len(chunk)
            if not self.loop:
                return

    def note(self, inst, beat_s, at, dur, midi, vel=1.0, gain=1.0):
        self.add(at * beat_s, tone(inst, midi, dur * beat_s, vel), gain)

    def write_wav(self, path, peak=0.85):
        mx = audioop.max(bytes(self.buf), 4) or 1
        scaled = audioop.mul(bytes(self.buf), 4, peak * (2 ** 31 - 1) / mx)
        pcm = audioop.lin2lin(scaled, 4, 2)
        with wave.open(path, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(pcm)


# ---------------------------------------------------------------- music

NOTE = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def chord(name, octave=4):
    """'Am', 'F', 'G7', 'Bb' -> midi numbers of a close voicing."""
    root = NOTE[name[0]]
    rest = name[1:]
    if rest.startswith("b"):
        root -= 1
        rest = rest[1:]
    minor = rest.startswith("m")
    base = 12 * (octave + 1) + root
    tones = [base, base + (3 if minor else 4), base + 7]
    if rest.endswith("7"):
        tones.append(base + (10 if minor or rest == "7" else 11))
    return tones


def melody(rng, scale, chords, bars, beats, rhythm, low, high, start):
    """A singable line: chord tones on strong beats, steps in between, a motif repeated."""
    notes = []
    cur = start
    motif = None
    for bar in range(bars):
        ch = chords[bar % len(chords)]
        pcs = {m % 12 for m in ch}
        pattern = rhythm[bar % len(rhythm)]
        if bar % 4 == 0 and motif is not None and bar % 8 == 4:
            # echo of the first phrase, shifted to fit this chord
            for at, du, m in motif:
                mm = m
                while mm % 12 not in pcs and mm % 12 not in scale:
                    mm += 1
                notes.append((bar * beats + at, du, mm))
            continue
        phrase = []
        for at, du in pattern:
            strong = abs(at - round(at)) < 1e-6 and int(round(at)) % 2 == 0
            cands = [m for m in range(low, high + 1) if (m % 12 in pcs if strong else m % 12 in scale)]
            cands.sort(key=lambda m: abs(m - cur) + rng.uniform(0, 2.5))
            cur = cands[0] if rng.next() < 0.7 else cands[min(1, len(cands) - 1)]
            phrase.append((at, du, cur))
        if bar % 8 == 0:
            motif = phrase
        for at, du, m in phrase:
            notes.append((bar * beats + at, du, m))
        if bar % 4 == 3:  # land on the root at the end of a phrase
            root = min((m for m in range(low, high + 1) if m % 12 == ch[0] % 12), key=lambda m: abs(m - cur))
            notes[-1] = (notes[-1][0], notes[-1][1], root)
            cur = root
    return notes


def song_home(path):
    # calm and wistful: A minor, 72 BPM, e-piano arpeggios, pad, flute melody
    bpm, beats, bars = 72, 4, 12
    b = 60 / bpm
    prog = ["Am", "F", "C", "G", "Am", "F", "G", "E"]
    tr = Track(bars * beats * b)
    rng = Rng(1)
    scale = {9, 11, 0, 2, 4, 5, 7}
    for bar in range(bars):
        ch = chord(prog[bar % len(prog)], 3)
        t0 = bar * beats
        tr.note("pad", b, t0, beats, ch[0] + 12, 0.5, 0.35)
        tr.note("pad", b, t0, beats, ch[1] + 12, 0.5, 0.3)
        tr.note("pad", b, t0, beats, ch[2] + 12, 0.5, 0.3)
        tr.note("bass", b, t0, 2, ch[0] - 12, 1.0, 0.8)
        tr.note("bass", b, t0 + 2.5, 1.5, ch[0] - 12, 0.8, 0.6)
        arp = [ch[0], ch[2], ch[1] + 12, ch[2], ch[0] + 12, ch[2], ch[1] + 12, ch[2]]
        for k, m in enumerate(arp):
            tr.note("ep", b, t0 + k * 0.5, 0.5, m + 12, 0.8 if k % 2 == 0 else 0.6, 0.45)
    rhythm = [[(0, 1.5), (1.5, 0.5), (2, 2)], [(0, 1), (1, 1), (2, 1.5), (3.5, 0.5)],
              [(0.5, 1.5), (2, 1), (3, 1)], [(0, 3)]]
    for at, du, m in melody(rng, scale, [chord(c, 4) for c in prog], bars, beats, rhythm, 64, 81, 72):
        tr.note("flute", b, at, du, m, 1.0, 0.55)
    return tr


def song_charge(path):
    # bouncy: C major, 124 BPM, plucks on the offbeat, bouncing bass, bells, light drums
    bpm, beats, bars = 124, 4, 16
    b = 60 / bpm
    prog = ["C", "Am", "F", "G", "C", "Am", "Dm", "G7"]
    tr = Track(bars * beats * b)
    rng = Rng(2)
    scale = {0, 2, 4, 5, 7, 9, 11}
    k_data = kick(1.0)
    hat = noise_burst(0.05, 70, 9, 0.5)
    clap = noise_burst(0.12, 30, 10, 0.6)
    for bar in range(bars):
        ch = chord(prog[bar % len(prog)], 4)
        t0 = bar * beats
        for beat in range(beats):
            tr.add((t0 + beat) * b, k_data, 0.9 if beat % 2 == 0 else 0.5)
            tr.add((t0 + beat + 0.5) * b, hat, 0.35)
            if beat % 2 == 1:
                tr.add((t0 + beat) * b, clap, 0.35)
            for m in ch:
                tr.note("pluck", b, t0 + beat + 0.5, 0.3, m, 0.8, 0.28)
            root = ch[0] - 24
            tr.note("bass", b, t0 + beat, 0.45, root if beat % 2 == 0 else root + 12, 1.0, 0.7)
    rhythm = [[(0, 0.5), (0.5, 0.5), (1, 1), (2, 0.5), (2.5, 0.5), (3, 1)],
              [(0, 0.75), (0.75, 0.75), (1.5, 0.5), (2, 2)],
              [(0, 0.5), (0.5, 0.5), (1, 0.5), (1.5, 0.5), (2, 1), (3, 0.5), (3.5, 0.5)],
              [(0, 1), (1, 1), (2, 2)]]
    for at, du, m in melody(rng, scale, [chord(c, 5) for c in prog], bars, beats, rhythm, 72, 88, 79):
        tr.note("bell", b, at, du, m, 1.0, 0.42)
    return tr


def song_album(path):
    # soft: F major, 84 BPM, music box over a warm pad
    bpm, beats, bars = 84, 4, 12
    b = 60 / bpm
    prog = ["F", "Dm", "Bb", "C", "F", "Am", "Bb", "C"]
    tr = Track(bars * beats * b)
    rng = Rng(3)
    scale = {5, 7, 9, 10, 0, 2, 4}
    for bar in range(bars):
        ch = chord(prog[bar % len(prog)], 3)
        t0 = bar * beats
        for m in ch:
            tr.note("pad", b, t0, beats, m + 12, 0.5, 0.32)
        tr.note("bass", b, t0, 3.5, ch[0] - 12, 0.8, 0.55)
        for k, m in enumerate([ch[0], ch[1], ch[2], ch[1]] * 2):
            tr.note("box", b, t0 + k * 0.5, 0.5, m + 24, 0.7, 0.22)
    rhythm = [[(0, 1), (1, 1), (2, 2)], [(0, 1.5), (1.5, 0.5), (2, 1), (3, 1)], [(0, 2), (2, 2)], [(0, 4)]]
    for at, du, m in melody(rng, scale, [chord(c, 5) for c in prog], bars, beats, rhythm, 72, 89, 77):
        tr.note("box", b, at, du, m, 1.0, 0.5)
    return tr


def song_story(path):
    # tender: D major waltz, 66 BPM, piano-like e-piano and a pad
    bpm, beats, bars = 66, 3, 16
    b = 60 / bpm
    prog = ["D", "Bm", "G", "A", "D", "F#m", "G", "A7"]
    tr = Track(bars * beats * b)
    rng = Rng(4)
    scale = {2, 4, 6, 7, 9, 11, 1}
    for bar in range(bars):
        name = prog[bar % len(prog)]
        if name.startswith("F#"):
            ch = [m + 1 for m in chord("F" + name[2:], 3)]
        else:
            ch = chord(name, 3)
        t0 = bar * beats
        tr.note("bass", b, t0, 2.8, ch[0] - 12, 0.8, 0.6)
        tr.note("ep", b, t0 + 1, 1, ch[1] + 12, 0.55, 0.35)
        tr.note("ep", b, t0 + 1, 1, ch[2] + 12, 0.55, 0.35)
        tr.note("ep", b, t0 + 2, 1, ch[1] + 12, 0.5, 0.3)
        tr.note("ep", b, t0 + 2, 1, ch[2] + 12, 0.5, 0.3)
        for m in ch:
            tr.note("pad", b, t0, beats, m + 12, 0.4, 0.22)
    chords = []
    for name in prog:
        if name.startswith("F#"):
            chords.append([m + 1 for m in chord("F" + name[2:], 5)])
        else:
            chords.append(chord(name, 5))
    rhythm = [[(0, 2), (2, 1)], [(0, 1), (1, 1), (2, 1)], [(0, 1.5), (1.5, 0.5), (2, 1)], [(0, 3)]]
    for at, du, m in melody(rng, scale, chords, bars, beats, rhythm, 66, 83, 74):
        tr.note("ep", b, at, du, m, 1.0, 0.6)
    return tr


# ---------------------------------------------------------------- effects

def fx(seconds):
    return Track(seconds, loop=False)


def fx_push(path):
    tr = fx(0.18)
    tr.add(0, tone("pluck", 84, 0.05, 1.0), 1.0)
    tr.add(0.02, tone("pluck", 91, 0.05, 0.7), 0.6)
    return tr


def fx_potion(path):
    tr = fx(0.7)
    for k, m in enumerate((72, 76, 79, 84, 88)):
        tr.add(k * 0.06, tone("bell", m, 0.1, 1.0), 0.6)
    tr.add(0.0, noise_burst(0.12, 25, 3, 0.3), 0.3)
    return tr


def fx_thinking(path):
    tr = fx(3.6)
    for k in range(8):
        tr.add(k * 0.45, tone("pluck", 79 if k % 2 == 0 else 74, 0.05, 0.8), 0.5)
    for k, m in enumerate((67, 71, 74)):
        tr.add(1.0 + k * 0.8, tone("box", m + 12, 0.3, 0.7), 0.4)
    return tr


def fx_success(path):
    tr = fx(1.8)
    for k, m in enumerate((72, 76, 79, 84)):
        tr.add(k * 0.09, tone("bell", m, 0.3, 1.0), 0.55)
    for m in (72, 76, 79, 84):
        tr.add(0.4, tone("pad", m, 0.6, 0.6), 0.25)
    return tr


def fx_failure(path):
    tr = fx(1.6)
    for k, m in enumerate((67, 63, 60, 55)):
        tr.add(k * 0.22, tone("flute", m, 0.25 if k < 3 else 0.6, 0.9), 0.6)
    tr.add(0.0, tone("bass", 43, 1.0, 0.8), 0.5)
    return tr


def fx_evolute(path):
    tr = fx(2.0)
    for k in range(14):
        tr.add(k * 0.055, tone("bell", 72 + [0, 2, 4, 7, 9][k % 5] + 12 * (k // 5), 0.1, 0.8), 0.35)
    for m in (72, 76, 79):
        tr.add(0.75, tone("pad", m + 12, 0.5, 0.6), 0.3)
    return tr


def fx_evolution(path):
    tr = fx(7.0)
    # a slow rising shimmer that blooms into a major chord
    for k in range(40):
        m = 60 + [0, 4, 7, 11][k % 4] + 12 * (k // 16)
        tr.add(k * 0.13, tone("box", m, 0.1, 0.6), 0.22 + k * 0.004)
    for m in (60, 64, 67, 72):
        tr.add(0.2, tone("pad", m, 4.5, 0.6), 0.2)
    for m in (72, 76, 79, 84, 88):
        tr.add(5.3, tone("bell", m, 0.6, 1.0), 0.4)
    return tr


def fx_capture(path):
    tr = fx(0.45)
    tr.add(0.0, noise_burst(0.04, 80, 5, 1.0), 0.9)
    tr.add(0.09, noise_burst(0.12, 35, 6, 0.8, hp=False), 0.5)
    tr.add(0.1, tone("pluck", 96, 0.02, 0.5), 0.3)
    return tr


# ---------------------------------------------------------------- voice lines

VOICES = [
    # 1-8: shy and gloomy
    "…べつに", "…なに？", "はあ…", "どうせ…", "…ほっといて", "…うん", "さびしくなんか、ないし", "…ありがと",
    # 9-16: warmer
    "えへへ", "ちょっと、うれしい", "もう、くすぐったいよ", "いっしょにいよ？", "ふふっ", "なあに？", "きてくれたんだ",
    "…すき、かも",
    # 17-38: bright
    "やったあ！", "だいすき！", "ねえねえ、きいて！", "えへへ、てれちゃう", "いっしょにおでかけしよ！",
    "きょうもげんき！", "ありがとう！", "わあい！", "ずっといっしょだよ", "もう、ばかっ", "うふふ",
    "みてみて！", "がんばって！", "おかえりなさい！", "ぎゅってして！", "にこにこ！", "はれたね！",
    "たのしいね！", "ねえ、すき？", "まってたよ！", "いいこいいこ", "またあしたね！",
]


def voice(n, path_wav):
    line = VOICES[n - 1]
    # espeak-ng speaks higher itself, so sox shifts less (fewer artefacts);
    # the buzz above 5 kHz is cut and the harsh band near 3 kHz softened.
    if n <= 8:
        speed, pitch, shift, vol = 125, 55, 200, 0.8
    elif n <= 16:
        speed, pitch, shift, vol = 140, 65, 240, 0.9
    else:
        speed, pitch, shift, vol = 155, 75, 280, 1.0
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "raw.wav")
        subprocess.run(["espeak-ng", "-v", "ja+f5", "-s", str(speed), "-p", str(pitch), "-w", raw, line],
                       check=True, capture_output=True)
        subprocess.run(["sox", "-R", "-D", raw, "-r", str(RATE), "-c", "1", "-b", "16", path_wav,
                        "highpass", "140", "lowpass", "5200", "pitch", str(shift),
                        "equalizer", "3000", "1.5q", "-4", "treble", "-3", "bass", "+2", "reverb", "22", "40", "70",
                        "norm", "-2", "vol", str(vol), "silence", "1", "0.02", "0.5%", "reverse",
                        "silence", "1", "0.02", "0.5%", "reverse", "pad", "0.03", "0.08"],
                       check=True, capture_output=True)


# ---------------------------------------------------------------- the list

MUSIC = {"home.mp3": song_home, "charge.mp3": song_charge, "quotations.mp3": song_album,
         "tutorial.mp3": song_story}
EFFECTS = {"push.mp3": fx_push, "potion.mp3": fx_potion, "thinking.mp3": fx_thinking,
           "success.mp3": fx_success, "failure.mp3": fx_failure, "evolute.mp3": fx_evolute,
           "evolution.mp3": fx_evolution, "capture.mp3": fx_capture}


def names():
    return sorted(MUSIC) + sorted(EFFECTS) + [f"Kiriya/{n}.mp3" for n in range(1, len(VOICES) + 1)]


def cost(name):
    return 100 if name in MUSIC else (5 if name in EFFECTS else 1)


def encode(wav, mp3, music):
    tmp = mp3 + ".tmp"
    args = ["lame", "--quiet", "-m", "m", "--noreplaygain"]
    args += ["-V", "4"] if music else ["-b", "96"]
    subprocess.run(args + [wav, tmp], check=True)
    os.replace(tmp, mp3)


def make(name, out_dir):
    dest = os.path.join(out_dir, name)
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "out.wav")
        if name.startswith("Kiriya/"):
            voice(int(name[len("Kiriya/"):-4]), wav)
        else:
            fn = MUSIC.get(name) or EFFECTS[name]
            fn(None).write_wav(wav, 0.8 if name in MUSIC else 0.85)
        encode(wav, dest, name in MUSIC)
