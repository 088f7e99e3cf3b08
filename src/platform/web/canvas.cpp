#include "platform/web/canvas.hpp"

#include <emscripten.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <nlohmann/json.hpp>

#include "platform/content.hpp"
#include "platform/display_list.hpp"
#include "platform/linebreak.hpp"
#include "platform/services/native_layer.hpp"
#include "platform/services/web_view.hpp"

namespace platform::web {

namespace {

// One 2D context for measuring and drawing, made on first use.
// clang-format off
EM_JS(void, kc_init, (), {
    if (Module.kc) return;
    const canvas = document.getElementById("canvas") || document.createElement("canvas");
    // Every pixel of it is drawn, black under the game: no alpha of its own to blend.
    const ctx = canvas.getContext("2d", {alpha : false});
    const pictures = new Map();
    Module.kc = {
        canvas : canvas, ctx : ctx, pictures : pictures, clips : 0,
        font : function(style, px) {
            return (style === "bold" ? "bold " : "") + px + "px Noto Sans CJK JP, sans-serif";
        },
        // Module.kcLayout(text, style, size, wrap): the lines a text is set in, for the page's checks.
        layout : function(text, style, size, wrap) {
            const r = UTF8ToString(Module._kumori_text_layout(allocateUTF8(text), allocateUTF8(style), size, wrap));
            return JSON.parse(r);
        },
        // The face's ascent and descent in ems, as the browser reads them
        // (at 1000 px, so their whole-pixel rounding is lost in the ems).
        metrics : new Map(),
        // The larger pictures are not in the preloaded files (only their
        // headers are, for their sizes): listed in /web/pictures.json, fetched
        // from res/ beside the page on first use. A fetch that fails leaves
        // the picture undrawn, as a missing one, and is tried again on a use
        // after a pause (1 s, doubling up to a minute).
        served : null,
        servedUrl : function(path) {
            if (this.served === null) {
                try {
                    this.served = JSON.parse(new TextDecoder().decode(FS.readFile("/web/pictures.json")));
                } catch (e) {
                    this.served = {};
                }
            }
            if (path.indexOf("/res/") !== 0) return null;
            const rel = path.substring(5);
            const entry = Object.prototype.hasOwnProperty.call(this.served, rel) ? this.served[rel] : null;
            if (!entry) return null;
            // Beside the page, as kumori.data is; a lighter copy where the build made one.
            const file = typeof entry[3] === "string" ? entry[3] : rel;
            const url = new URL("res/" + file.split("/").map(encodeURIComponent).join("/"), document.baseURI);
            url.search = "v=" + encodeURIComponent(String(entry[2] || ""));
            return url.href;
        },
        fetchTimeoutMs : 30000,
        picture : function(path) {
            let p = pictures.get(path);
            if (p) p.used = Module.kcFrames | 0;   // the frame that last drew it, for the page's checks
            if (p && !(p.failed && p.url && !p.loading && performance.now() >= p.retryAt)) return p;
            if (!p) {
                p = {img : null, failed : false, url : this.servedUrl(path), loading : false, tries : 0, retryAt : 0,
                     used : Module.kcFrames | 0, opaque : /[.]jpe?g$/i.test(path)};
                pictures.set(path, p);
            }
            p.failed = false;
            // Pictures still loading or decoding (a driven page's screenshot waits for them).
            Module.kcDecoding = (Module.kcDecoding | 0) + 1;
            p.loading = true;
            const done = function() { p.loading = false; Module.kcDecoding--; };
            const failed = function() {
                p.failed = true;
                if (p.url) {
                    p.retryAt = performance.now() + Math.min(1000 * Math.pow(2, p.tries), 60000);
                    p.tries++;
                }
                done();
            };
            let blob;
            // A picture the page itself shows already (the launch screen's), taken from there.
            const shown = document.querySelector("img[data-res=" + JSON.stringify(path.substring(5)) + "]");
            if (shown && p.url) {
                p.page = true;
                blob = (shown.decode ? shown.decode() : Promise.resolve()).then(function() { return shown; });
            } else if (p.url) {
                const abort = typeof AbortController === "function" ? new AbortController() : null;
                const timer = abort ? setTimeout(function() { abort.abort(); }, this.fetchTimeoutMs) : 0;
                blob = fetch(p.url, abort ? {signal : abort.signal} : {})
                           .then(function(r) {
                               if (!r.ok) throw new Error("HTTP " + r.status);
                               return r.blob();
                           })
                           .finally(function() { clearTimeout(timer); });
            } else {
                try {
                    const bytes = FS.readFile(path);
                    const type = bytes[0] === 0x89 ? "image/png" : "image/jpeg";
                    blob = Promise.resolve(new Blob([bytes], {type : type}));
                } catch (e) {
                    blob = Promise.reject(e);
                }
            }
            blob.then(function(b) { return createImageBitmap(b); })
                .then(function(b) { p.img = b; p.tries = 0; Module.kc.arrived = true; done(); }, failed);
            return p;
        },
        // Over the canvas, in canvas pixels and following it when the page is
        // resized: the web views' frames, then the canvas of what shows above
        // them (top).
        overlay : function() {
            if (this.layer) return this.layer;
            const layer = document.createElement("div");
            layer.id = "kumori-views";
            layer.style.cssText = "position:fixed;left:0;top:0;width:0;height:0;overflow:hidden;" +
                                  "pointer-events:none;transform-origin:0 0;z-index:1";
            document.body.appendChild(layer);
            const fit = function() {
                if (!canvas.width || !canvas.height) return;
                const r = canvas.getBoundingClientRect();
                layer.style.left = r.left + "px";
                layer.style.top = r.top + "px";
                layer.style.width = canvas.width + "px";
                layer.style.height = canvas.height + "px";
                layer.style.transform = "scale(" + (r.width / canvas.width) + "," + (r.height / canvas.height) + ")";
            };
            window.addEventListener("resize", fit);
            if (window.ResizeObserver) new ResizeObserver(fit).observe(canvas);
            fit();
            this.fit = fit;
            this.layer = layer;
            return layer;
        },
        // A frame goes under the top canvas.
        addFrame : function(f) {
            const layer = this.overlay();
            layer.insertBefore(f, this.top && this.top.parentNode === layer ? this.top : null);
            this.fit();
        },
        // A picture with a tint other than white: its colours multiplied (its alpha kept).
        tinted : function(img, tint) {
            if (!tint) return img;
            const s = this.scratch || (this.scratch = document.createElement("canvas"));
            s.width = img.width;
            s.height = img.height;
            const sc = s.getContext("2d");
            sc.globalCompositeOperation = "source-over";
            sc.drawImage(img, 0, 0);
            sc.globalCompositeOperation = "multiply";
            sc.fillStyle = tint;
            sc.fillRect(0, 0, s.width, s.height);
            sc.globalCompositeOperation = "destination-in";
            sc.drawImage(img, 0, 0);
            return s;
        },
        // Copies of pictures at the sizes they are drawn, the least lately
        // used first; those over the budget are dropped (never one drawn this frame).
        copies : new Map(),
        copyBytes : 0,
        copyBudget : 96 * 1024 * 1024,
        sized : function(p, w, h, tint) {
            if (!tint && p.img.width === w && p.img.height === h) return p.img;
            const key = w + "x" + h + " " + tint;
            const all = this.copies;
            if (!p.copies || p.copiesOf !== p.img) {
                if (p.copies) for (const c of p.copies.values()) this.dropCopy(c);
                p.copies = new Map();
                p.copiesOf = p.img;
            }
            let c = p.copies.get(key);
            if (c) {
                all.delete(c);
            } else {
                const canvas = typeof OffscreenCanvas === "function" ? new OffscreenCanvas(w, h)
                                                                       : document.createElement("canvas");
                canvas.width = w;
                canvas.height = h;
                // A photo's copy is opaque, copied without blending.
                canvas.getContext("2d", {alpha : !p.opaque || !!tint}).drawImage(this.tinted(p.img, tint), 0, 0, w, h);
                const bmp = canvas.transferToImageBitmap ? canvas.transferToImageBitmap() : canvas;
                c = {bmp : bmp, bytes : w * h * 4, frame : 0, owner : p, key : key};
                p.copies.set(key, c);
                this.copyBytes += c.bytes;
            }
            c.frame = Module.kcFrames | 0;
            all.set(c, true);
            for (const old of all.keys()) {
                if (this.copyBytes <= this.copyBudget || old.frame === c.frame) break;
                this.dropCopy(old);
            }
            Module.kcCopyBytes = this.copyBytes;
            return c.bmp;
        },
        dropCopy : function(c) {
            if (!this.copies.delete(c)) return;
            this.copyBytes -= c.bytes;
            if (c.owner.copies && c.owner.copies.get(c.key) === c) c.owner.copies.delete(c.key);
            if (c.bmp.close) c.bmp.close();
        }
    };
    Module.kcLayout = Module.kc.layout;
    Module.kcRegionsDiffer = function() { return Module._kumori_canvas_differs(); };
});
// clang-format on

// Writes the style's ascent and descent in ems; 0 when the browser does not tell.
// clang-format off
EM_JS(void, kc_font_metrics, (const char* style, double* ascent, double* descent), {
    const k = Module.kc;
    const st = UTF8ToString(style);
    let m = k.metrics.get(st);
    if (!m) {
        k.ctx.font = k.font(st, 1000);
        const t = k.ctx.measureText(String.fromCharCode(0x3042));
        m = [ (t.fontBoundingBoxAscent || 0) / 1000, (t.fontBoundingBoxDescent || 0) / 1000 ];
        k.metrics.set(st, m);
    }
    HEAPF64[ascent >> 3] = m[0];
    HEAPF64[descent >> 3] = m[1];
});
// clang-format on

// clang-format off
EM_JS(double, kc_measure, (const char* text, const char* style, double px), {
    const k = Module.kc;
    k.ctx.font = k.font(UTF8ToString(style), px);
    k.ctx.fontKerning = "none";   // every glyph its own advance, as the desktop sets them
    return k.ctx.measureText(UTF8ToString(text)).width;
});
// clang-format on

// Each frame the game steps, drawn or not: the canvas sized (1 when that
// cleared it), the frame counted, and the pictures the stage shows marked
// used by it.
// clang-format off
EM_JS(int, kc_frame, (int w, int h), {
    const k = Module.kc;
    let resized = 0;
    if (k.canvas.width !== w) { k.canvas.width = w; resized = 1; }
    if (k.canvas.height !== h) { k.canvas.height = h; resized = 1; }
    Module.kcFrames = (Module.kcFrames | 0) + 1;   // frames stepped, for the page's checks
    if (k.shown) for (const p of k.shown) p.used = Module.kcFrames;
    return resized;
});
// clang-format on

// The whole canvas cleared to black, for a frame drawn whole.
// clang-format off
EM_JS(void, kc_clear, (), {
    const k = Module.kc;
    k.ctx.setTransform(1, 0, 0, 1, 0, 0);
    k.ctx.globalAlpha = 1;
    k.ctx.fillStyle = "#000";
    k.ctx.fillRect(0, 0, k.canvas.width, k.canvas.height);
    Module.kcDrawn = (Module.kcDrawn | 0) + 1;   // frames that drew something
    // When the first frame was drawn, since the page's navigation began.
    if (!Module.kcFirstFrameMs) Module.kcFirstFrameMs = performance.now();
});
// clang-format on

// Drawing goes inside this rectangle of canvas pixels, cleared to black, until kc_region_end.
// clang-format off
// (Not cleared when the first thing drawn there covers it: see kc_fill_black.)
EM_JS(void, kc_region_begin, (int x, int y, int w, int h, int first, int clear), {
    const k = Module.kc;
    const ctx = k.ctx;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.beginPath();
    ctx.rect(x, y, w, h);
    ctx.clip();
    ctx.globalAlpha = 1;
    if (clear) {
        ctx.fillStyle = "#000";
        ctx.fillRect(x, y, w, h);
    }
    if (first) Module.kcDrawn = (Module.kcDrawn | 0) + 1;
});
// clang-format on

// Black inside the clips set (a region whose cover did not come).
// clang-format off
EM_JS(void, kc_fill_black, (), {
    const k = Module.kc;
    k.ctx.setTransform(1, 0, 0, 1, 0, 0);
    k.ctx.globalAlpha = 1;
    k.ctx.fillStyle = "#000";
    k.ctx.fillRect(0, 0, k.canvas.width, k.canvas.height);
});
// clang-format on

// clang-format off
EM_JS(void, kc_region_end, (), { Module.kc.ctx.restore(); });
// clang-format on

// The pictures the stage shows now (by path; those not asked for yet are left).
// clang-format off
EM_JS(void, kc_shown_begin, (), { Module.kc.shown = []; });
// clang-format on
// clang-format off
EM_JS(void, kc_shown, (const char* path), {
    const k = Module.kc;
    const p = k.pictures.get(UTF8ToString(path));
    if (p) { p.used = Module.kcFrames | 0; k.shown.push(p); }
});
// clang-format on

// 1 once a picture has come since last asked (drawn as nothing until then).
// clang-format off
EM_JS(int, kc_take_arrived, (), {
    const k = Module.kc;
    const a = k.arrived ? 1 : 0;
    k.arrived = false;
    return a;
});
// clang-format on

// clang-format off
EM_JS(void, kc_end, (), {
    const k = Module.kc;
    while (k.clips > 0) { k.ctx.restore(); k.clips--; }
    // And the first with every picture it shows decoded.
    if (!Module.kcFirstFullFrameMs && k.pictures.size > 0 && !(Module.kcDecoding | 0))
        Module.kcFirstFullFrameMs = performance.now();
});
// clang-format on

// Drawing goes elsewhere until kc_target_end: (kind 0) to a canvas of its
// own, w x h, cleared to black, or (kind 1) to the top canvas over the web
// views' frames, cleared.
// clang-format off
EM_JS(void, kc_target_begin, (int kind, int w, int h), {
    const k = Module.kc;
    let c;
    if (kind === 1) {
        const layer = k.overlay();
        if (!k.top) {
            k.top = document.createElement("canvas");
            k.top.style.cssText = "position:absolute;left:0;top:0;pointer-events:none";
        }
        if (k.top.parentNode !== layer || layer.lastChild !== k.top) layer.appendChild(k.top);
        c = k.top;
    } else {
        c = document.createElement("canvas");
    }
    if (c.width !== w) c.width = w;
    if (c.height !== h) c.height = h;
    k.main = {canvas : k.canvas, ctx : k.ctx, clips : k.clips};
    k.canvas = c;
    k.ctx = c.getContext("2d");
    k.clips = 0;
    k.ctx.setTransform(1, 0, 0, 1, 0, 0);
    k.ctx.globalAlpha = 1;
    if (kind === 1) {
        k.ctx.clearRect(0, 0, w, h);
    } else {
        k.ctx.fillStyle = "#000";
        k.ctx.fillRect(0, 0, w, h);
    }
});
// clang-format on

// clang-format off
EM_JS(void, kc_target_end, (), {
    const k = Module.kc;
    while (k.clips > 0) { k.ctx.restore(); k.clips--; }
    k.encoded = k.canvas;
    k.canvas = k.main.canvas;
    k.ctx = k.main.ctx;
    k.clips = k.main.clips;
    k.main = null;
});
// clang-format on

// The web views' pages as last pictured (by html_view.cpp's frames, when it
// has set drawFrames), onto the canvas drawn on.
// How many pixels of the canvas differ from the canvas drawn last by
// kc_target_begin (0), and where (Module.kcDiffBox); -1 when they cannot be
// compared (another size, or a picture came since the last frame).
// clang-format off
EM_JS(int, kc_differs_from_encoded, (), {
    const k = Module.kc;
    const c = k.encoded;
    k.encoded = null;
    if (!c || c.width !== k.canvas.width || c.height !== k.canvas.height || k.arrived) return -1;
    const w = c.width, h = c.height;
    const a = k.ctx.getImageData(0, 0, w, h).data, b = c.getContext("2d").getImageData(0, 0, w, h).data;
    let n = 0, x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (let i = 0; i < a.length; i += 4) {
        if (a[i] === b[i] && a[i + 1] === b[i + 1] && a[i + 2] === b[i + 2] && a[i + 3] === b[i + 3]) continue;
        n++;
        const x = (i >> 2) % w, y = Math.floor((i >> 2) / w);
        x0 = Math.min(x0, x), y0 = Math.min(y0, y), x1 = Math.max(x1, x), y1 = Math.max(y1, y);
    }
    Module.kcDiffBox = n ? [x0, y0, x1 + 1, y1 + 1] : null;
    return n;
});
// clang-format on

// clang-format off
EM_JS(void, kc_draw_frames, (), {
    const k = Module.kc;
    if (k.drawFrames) k.drawFrames(k.ctx);
});
// clang-format on

// The canvas drawn last by kc_target_begin (0) as file bytes of that type,
// kept for kc_copy_encoded; returns their count.
// clang-format off
EM_JS(int, kc_encode, (const char* type, double quality), {
    const k = Module.kc;
    const c = k.encoded;
    k.encoded = null;
    k.bytes = null;
    if (!c || !c.width || !c.height) return 0;
    const url = c.toDataURL(UTF8ToString(type), quality);
    const comma = url.indexOf(",");
    if (url.indexOf(";base64,") < 0 || comma < 0) return 0;
    const text = atob(url.slice(comma + 1));
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    k.bytes = bytes;
    return bytes.length;
});
// clang-format on

// clang-format off
EM_JS(void, kc_copy_encoded, (char* out), {
    const k = Module.kc;
    if (k.bytes) HEAPU8.set(k.bytes, out);
    k.bytes = null;
});
// clang-format on

// clang-format off
EM_JS(void, kc_clip, (double a, double b, double c, double d, double tx, double ty, double x0, double y0, double x1,
                      double y1), {
    const k = Module.kc;
    k.ctx.save();
    k.clips++;
    k.ctx.setTransform(a, b, c, d, tx, ty);
    k.ctx.beginPath();
    k.ctx.rect(x0, y0, x1 - x0, y1 - y0);
    k.ctx.clip();
});
// clang-format on

// clang-format off
EM_JS(void, kc_unclip, (), {
    const k = Module.kc;
    if (k.clips > 0) { k.ctx.restore(); k.clips--; }
});
// clang-format on

// kind 0 rectangle, 1 rounded rectangle (radius), 2 ellipse in the box.
// clang-format off
EM_JS(void, kc_shape, (int kind, double a, double b, double c, double d, double tx, double ty, double w, double h,
                       double radius, const char* fill, const char* stroke, double strokeWidth), {
    const ctx = Module.kc.ctx;
    ctx.setTransform(a, b, c, d, tx, ty);
    ctx.globalAlpha = 1;
    ctx.beginPath();
    if (kind === 2) {
        ctx.ellipse(w / 2, h / 2, w / 2, h / 2, 0, 0, 2 * Math.PI);
    } else if (kind === 1 && radius > 0) {
        const r = Math.min(radius, w / 2, h / 2);
        ctx.moveTo(r, 0);
        ctx.arcTo(w, 0, w, h, r);
        ctx.arcTo(w, h, 0, h, r);
        ctx.arcTo(0, h, 0, 0, r);
        ctx.arcTo(0, 0, w, 0, r);
        ctx.closePath();
    } else {
        ctx.rect(0, 0, w, h);
    }
    const f = UTF8ToString(fill), s = UTF8ToString(stroke);
    if (f) { ctx.fillStyle = f; ctx.fill(); }
    if (s && strokeWidth > 0) { ctx.strokeStyle = s; ctx.lineWidth = strokeWidth; ctx.stroke(); }
});
// clang-format on

// Tint other than white multiplies the picture's colours (through a scratch canvas).
// clang-format off
// 0 when the picture is not there yet (or failed): drawn as nothing.
EM_JS(int, kc_picture, (const char* path, double a, double b, double c, double d, double tx, double ty, double w,
                        double h, double alpha, const char* tint), {
    const k = Module.kc;
    const p = k.picture(UTF8ToString(path));
    if (!p.img) {
        if (p.loading) k.pending = (k.pending | 0) + 1;
        return 0;
    }
    const img = k.tinted(p.img, UTF8ToString(tint));
    const ctx = k.ctx;
    ctx.setTransform(a, b, c, d, tx, ty);
    ctx.globalAlpha = alpha;
    ctx.drawImage(img, 0, 0, w, h);
    ctx.globalAlpha = 1;
    return 1;
});
// clang-format on

// A picture on whole canvas pixels: its copy of that size (and tint), made
// once and kept while it is used, copied there one to one. Scaling it on
// every draw would cost most of a frame, and would not give the same pixels
// to a region as to the whole frame. 0 as kc_picture.
// clang-format off
EM_JS(int, kc_picture_at, (const char* path, int x, int y, int w, int h, double alpha, const char* tint), {
    const k = Module.kc;
    const p = k.picture(UTF8ToString(path));
    if (!p.img) {
        if (p.loading) k.pending = (k.pending | 0) + 1;
        return 0;
    }
    const ctx = k.ctx;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = alpha;
    ctx.drawImage(k.sized(p, w, h, UTF8ToString(tint)), x, y);
    ctx.globalAlpha = 1;
    return 1;
});
// clang-format on

// clang-format off
EM_JS(void, kc_pending_reset, (), { Module.kc.pending = 0; });
// clang-format on
// clang-format off
EM_JS(int, kc_pending, (), { return Module.kc.pending | 0; });
// clang-format on

// clang-format off
EM_JS(int, kc_decoding, (), { return Module.kcDecoding | 0; });
// clang-format on

// Calls kumori_pictures_loaded(id) once no picture is on its way (at most 30 s on).
// clang-format off
EM_JS(void, kc_when_loaded, (int id), {
    const until = Date.now() + 30000;
    const check = function() {
        if ((Module.kcDecoding | 0) > 0 && Date.now() < until) setTimeout(check, 20);
        else Module._kumori_pictures_loaded(id);
    };
    setTimeout(check, 0);
});
// clang-format on

// clang-format off
EM_JS(void, kc_text_line, (const char* text, const char* style, double px, double a, double b, double c, double d,
                           double tx, double ty, double x, double baseline, const char* colour, double alpha), {
    const ctx = Module.kc.ctx;
    ctx.setTransform(a, b, c, d, tx, ty);
    ctx.font = Module.kc.font(UTF8ToString(style), px);
    ctx.fontKerning = "none";
    ctx.textBaseline = "alphabetic";
    ctx.textAlign = "left";
    ctx.globalAlpha = alpha;
    ctx.fillStyle = UTF8ToString(colour);
    ctx.fillText(UTF8ToString(text), x, baseline);
    ctx.globalAlpha = 1;
});
// clang-format on

using Affine = DisplayObject::Affine;

int channel(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); }

std::string css(const Color& c, double alpha) {
    const double a = std::clamp(c.a * alpha / 255.0, 0.0, 1.0);
    if (a <= 0) return {};
    return "rgba(" + std::to_string(channel(c.r)) + "," + std::to_string(channel(c.g)) + "," +
           std::to_string(channel(c.b)) + "," + std::to_string(a) + ")";
}

// Noto Sans CJK's ascender and line height in ems, for a browser that does
// not tell a face's own.
constexpr double kAscent = 1.16, kLineSkip = 1.448;

struct FontMetrics {
    double ascent = kAscent, lineSkip = kLineSkip;  // ems
};

FontMetrics fontMetrics(const std::string& style) {
    double ascent = 0, descent = 0;
    kc_font_metrics(style.c_str(), &ascent, &descent);
    FontMetrics m;
    if (ascent > 0 && descent >= 0) m = {ascent, ascent + descent};
    return m;
}

// Widths in 1/64 pixels, as the desktop's font engine gives advances: a line
// of whole ems stays as wide as its ems, not a hair wider.
double snapWidth(double w) { return std::round(w * 64) / 64; }

// Content units to the pixels of the canvas drawn on: the screen's scale and
// letterbox, or one pixel a content unit for captures.
struct View {
    double scale = 1, offX = 0, offY = 0;
};
View g_view;

Affine toScreen(const Affine& m) {
    const double s = g_view.scale;
    return {m.a * s, m.b * s, m.c * s, m.d * s, m.tx * s + g_view.offX, m.ty * s + g_view.offY};
}

// An item whose transform only scales and moves is drawn with its origin on
// whole canvas pixels (a picture also its size): one that moved less than a
// pixel lands on the same pixels and need not be drawn again, and a region of
// a frame draws there what the whole frame does.
std::optional<Affine> snapped(const Affine& m) {
    constexpr double kFar = 1 << 24;  // far outside any canvas
    if (!(std::abs(m.b) < 1e-9 && std::abs(m.c) < 1e-9 && m.a > 0 && m.d > 0 && std::isfinite(m.a) &&
          std::isfinite(m.d) && std::abs(m.tx) < kFar && std::abs(m.ty) < kFar))
        return std::nullopt;
    return Affine{m.a, 0, 0, m.d, std::round(m.tx), std::round(m.ty)};
}

// The whole canvas pixels a picture of w x h units under m is copied to.
std::optional<PixelRect> pictureRect(const Affine& m, double w, double h) {
    const auto s = snapped(m);
    if (!s || !(s->a * w < (1 << 16)) || !(s->d * h < (1 << 16))) return std::nullopt;
    const int x = static_cast<int>(s->tx), y = static_cast<int>(s->ty);
    return PixelRect{x, y, x + std::max(1, static_cast<int>(std::lround(s->a * w))),
                     y + std::max(1, static_cast<int>(std::lround(s->d * h)))};
}

// The transform an item is drawn with.
Affine drawnWith(const Affine& m) { return snapped(m).value_or(m); }

std::string encoded(const char* type, double quality) {
    const int n = kc_encode(type, quality);
    if (n <= 0) return {};
    std::string bytes(static_cast<size_t>(n), '\0');
    kc_copy_encoded(bytes.data());
    return bytes;
}

void drawText(const TextObject& o, const Affine& m, double alpha) {
    const std::string colour = css(o.fill, 1);
    const double a = std::clamp(o.fill.a / 255.0, 0.0, 1.0) * alpha;
    if (colour.empty() || a <= 0 || o.text().empty()) return;
    const TextLayout l = layoutText(o.text(), o.font, o.fontSize, o.wrapWidth);
    const bool crop = o.boxHeight > 0;
    if (crop) kc_clip(m.a, m.b, m.c, m.d, m.tx, m.ty, 0, 0, l.width, o.boxHeight);
    auto lines = [&](double dy, const char* col, double la) {
        for (size_t i = 0; i < l.lines.size(); ++i) {
            double x = 0;
            if (o.align == TextAlign::Center) x = std::floor((l.width - l.widths[i]) / 2);
            if (o.align == TextAlign::Right) x = l.width - l.widths[i];
            kc_text_line(l.lines[i].c_str(), o.font.c_str(), o.fontSize, m.a, m.b, m.c, m.d, m.tx, m.ty, x,
                         dy + static_cast<double>(i) * l.lineSkip + l.ascent, col, la);
        }
    };
    if (o.embossed) {
        lines(-1, "#000", a / 2);
        lines(1, "#fff", a / 2);
    }
    lines(0, colour.c_str(), a);
    if (crop) kc_unclip();
}

// Items of a list drawn in order, each inside its group clips (applied as
// they change from one item to the next).
struct Painter {
    explicit Painter(const DisplayList& l) : list(l) {}
    const DisplayList& list;
    std::vector<int> applied;  // clip nodes set on the context, outermost first
    std::vector<int> path;
    std::vector<PixelRect>* missing = nullptr;  // boxes of pictures not there yet
    const DrawItem* uncleared = nullptr;        // the picture covering a region not cleared

    void clipTo(int clip) {
        path.clear();
        for (int c = clip; c >= 0; c = list.clips[static_cast<size_t>(c)].parent) path.push_back(c);
        std::reverse(path.begin(), path.end());
        size_t keep = 0;
        while (keep < applied.size() && keep < path.size() && applied[keep] == path[keep]) ++keep;
        while (applied.size() > keep) {
            kc_unclip();
            applied.pop_back();
        }
        for (size_t i = keep; i < path.size(); ++i) {
            const ClipNode& n = list.clips[static_cast<size_t>(path[i])];
            const Affine m = toScreen(n.m);
            kc_clip(m.a, m.b, m.c, m.d, m.tx, m.ty, n.local.xMin, n.local.yMin, n.local.xMax, n.local.yMax);
            applied.push_back(path[i]);
        }
    }
    void done() { clipTo(-1); }

    void draw(const DrawItem& it) {
        clipTo(it.clip);
        const DisplayObject& o = *it.obj;
        const double alpha = it.alpha;
        const Affine m = toScreen(it.m);
        switch (o.type) {
            case NodeType::Group:
                break;
            case NodeType::Image: {
                const auto& img = static_cast<const ImageObject&>(o);
                if (img.resolvedPath.empty() || o.width <= 0 || o.height <= 0) break;
                const double a = alpha * std::clamp(o.fill.a / 255.0, 0.0, 1.0);
                const bool white = channel(o.fill.r) == 255 && channel(o.fill.g) == 255 && channel(o.fill.b) == 255;
                const std::string tint = white ? "" : css(o.fill, 1 / std::max(o.fill.a / 255.0, 1e-6));
                const auto at = pictureRect(m, o.width, o.height);
                const int drawn = at ? kc_picture_at(img.resolvedPath.c_str(), at->x0, at->y0, at->x1 - at->x0,
                                                     at->y1 - at->y0, a, tint.c_str())
                                     : kc_picture(img.resolvedPath.c_str(), m.a, m.b, m.c, m.d, m.tx, m.ty, o.width,
                                                  o.height, a, tint.c_str());
                if (!drawn && missing && !it.box.empty()) missing->push_back(it.box);
                if (!drawn && &it == uncleared) kc_fill_black();
                break;
            }
            case NodeType::Text:
                drawText(static_cast<const TextObject&>(o), drawnWith(m), alpha);
                break;
            default: {
                if (o.width <= 0 || o.height <= 0) break;
                const Affine d = drawnWith(m);
                int kind = 0;
                double radius = 0;
                if (o.type == NodeType::RoundedRect)
                    kind = 1, radius = static_cast<const RoundedRectObject&>(o).cornerRadius;
                if (o.type == NodeType::Circle) kind = 2;
                kc_shape(kind, d.a, d.b, d.c, d.d, d.tx, d.ty, o.width, o.height, radius, css(o.fill, alpha).c_str(),
                         css(o.stroke, alpha).c_str(), o.strokeWidth);
                break;
            }
        }
    }

    // Every item of that layer (touching `within`, when given).
    void drawLayer(int layer, const PixelRect* within = nullptr) {
        for (const DrawItem& it : list.items)
            if (it.layer == layer && (!within || it.box.intersects(*within))) draw(it);
        done();
    }
};

// The canvas pixels an item may touch, generously: a text's glyphs may reach
// past its measured box, its emboss a unit above and below.
PixelRect measureItem(const DrawItem& it, const std::vector<std::optional<PixelRect>>& clips) {
    const DisplayObject& o = *it.obj;
    double x0 = 0, y0 = 0, x1 = o.width, y1 = o.height;
    if (o.type == NodeType::Text) {
        const auto& t = static_cast<const TextObject&>(o);
        const double e = 0.3 * t.fontSize + 2;
        if (t.boxHeight > 0) y1 = t.boxHeight;
        x0 -= e, y0 -= e + 1, x1 += e, y1 += e + 1;
    } else if (o.type != NodeType::Image && o.strokeWidth > 0) {
        const double hw = o.strokeWidth / 2;
        x0 -= hw, y0 -= hw, x1 += hw, y1 += hw;
    }
    const Affine m = toScreen(it.m);
    const auto at = o.type == NodeType::Image ? pictureRect(m, o.width, o.height) : std::nullopt;
    PixelRect r = at ? *at : pixelBox(drawnWith(m), x0, y0, x1, y1, 2);
    if (it.clip >= 0) {
        const auto& c = clips[static_cast<size_t>(it.clip)];
        if (!c) return {};
        r = r.intersect(*c);
    }
    return r;
}

// A photo (opaque), drawn whole over all of r: nothing under it shows there.
bool covers(const DrawItem& it, const PixelRect& r) {
    if (it.obj->type != NodeType::Image || it.alpha < 1 || it.clip >= 0) return false;
    const auto& img = static_cast<const ImageObject&>(*it.obj);
    const Color& c = img.fill;
    if (img.pixels || channel(c.r) != 255 || channel(c.g) != 255 || channel(c.b) != 255 || channel(c.a) != 255)
        return false;
    const std::string& path = img.resolvedPath;
    auto endsWith = [&](std::string_view e) {
        return path.size() >= e.size() &&
               std::equal(e.rbegin(), e.rend(), path.rbegin(), [](char a, char b) { return a == std::tolower(b); });
    };
    if (!endsWith(".jpg") && !endsWith(".jpeg")) return false;
    const auto at = pictureRect(toScreen(it.m), img.width, img.height);
    return at && at->x0 <= r.x0 && at->y0 <= r.y0 && at->x1 >= r.x1 && at->y1 >= r.y1;
}

// Where an item's pixels go, as DrawItem::placed: two frames with the same
// value draw it the same; 0 for one not on whole pixels.
uint64_t placedAt(const DrawItem& it) {
    const Affine m = toScreen(it.m);
    if (it.obj->type == NodeType::Image) {
        const auto r = pictureRect(m, it.obj->width, it.obj->height);
        if (!r) return 0;
        return mixKey(mixKey(mixKey(mixKey(1, static_cast<uint32_t>(r->x0)), static_cast<uint32_t>(r->y0)),
                             static_cast<uint32_t>(r->x1)),
                      static_cast<uint32_t>(r->y1));
    }
    const auto s = snapped(m);
    if (!s) return 0;
    uint64_t a = 0, d = 0;
    std::memcpy(&a, &s->a, sizeof a);
    std::memcpy(&d, &s->d, sizeof d);
    return mixKey(mixKey(mixKey(mixKey(2, a), d), static_cast<uint64_t>(static_cast<int64_t>(s->tx))),
                  static_cast<uint64_t>(static_cast<int64_t>(s->ty)));
}

// Each group clip as the canvas pixels around it, inside its parent's.
std::vector<std::optional<PixelRect>> clipBoxes(const DisplayList& l) {
    std::vector<std::optional<PixelRect>> out(l.clips.size());
    for (size_t i = 0; i < l.clips.size(); ++i) {
        const ClipNode& n = l.clips[i];
        const Bounds& b = n.local;
        PixelRect r = pixelBox(toScreen(n.m), b.xMin, b.yMin, b.xMax, b.yMax, 1);
        if (r.empty()) continue;
        if (n.parent >= 0) {
            const auto& outer = out[static_cast<size_t>(n.parent)];
            if (!outer) continue;
            r = r.intersect(*outer);
        }
        if (!r.empty()) out[i] = r;
    }
    return out;
}

}  // namespace

namespace {

// Layouts made lately, by text, style, size and wrap width: a text is drawn
// and measured again and again while it stays the same, and setting it asks
// the browser for the width of every piece its lines may break at.
struct LayoutKey {
    std::string text, style;
    double size, wrap;
    bool operator==(const LayoutKey&) const = default;
};
struct LayoutKeyHash {
    size_t operator()(const LayoutKey& k) const {
        uint64_t size = 0, wrap = 0;
        std::memcpy(&size, &k.size, sizeof size);
        std::memcpy(&wrap, &k.wrap, sizeof wrap);
        return static_cast<size_t>(
            mixKey(mixKey(mixKey(std::hash<std::string>{}(k.text), std::hash<std::string>{}(k.style)), size), wrap));
    }
};
constexpr size_t kLayoutsKept = 512;

TextLayout setText(const std::string& text, const std::string& style, double size, double wrapWidth);

}  // namespace

TextLayout layoutText(const std::string& text, const std::string& style, double size, double wrapWidth) {
    static auto* kept = new std::unordered_map<LayoutKey, TextLayout, LayoutKeyHash>;
    LayoutKey key{text, style, size, wrapWidth};
    if (auto it = kept->find(key); it != kept->end()) return it->second;
    if (kept->size() >= kLayoutsKept) kept->clear();
    return kept->emplace(std::move(key), setText(text, style, size, wrapWidth)).first->second;
}

namespace {

TextLayout setText(const std::string& text, const std::string& style, double size, double wrapWidth) {
    kc_init();
    TextLayout l;
    const FontMetrics fm = fontMetrics(style);
    l.lineSkip = std::round(size * fm.lineSkip);
    l.ascent = size * fm.ascent;
    auto width = [&](const std::string& s) { return snapWidth(kc_measure(s.c_str(), style.c_str(), size)); };
    size_t pos = 0;
    while (true) {
        const size_t nl = text.find('\n', pos);
        std::string para = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!para.empty() && para.back() == '\r') para.pop_back();
        auto measure = [&](size_t begin, size_t end) { return width(para.substr(begin, end - begin)); };
        for (const linebreak::Line& line : linebreak::breakLines(para, wrapWidth, measure)) {
            l.lines.push_back(para.substr(line.begin, line.end - line.begin));
            l.widths.push_back(width(l.lines.back()));
        }
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    for (double w : l.widths) l.width = std::max(l.width, std::ceil(w));
    if (wrapWidth > 0) l.width = std::floor(wrapWidth);
    l.height = static_cast<double>(l.lines.size()) * l.lineSkip;
    return l;
}

}  // namespace

void installMeasureHooks() {
    measureHooks().textSize = [](const TextObject& t) -> std::pair<double, double> {
        const TextLayout l = layoutText(t.text(), t.font, t.fontSize, t.wrapWidth);
        return {t.wrapWidth > 0 ? t.wrapWidth : l.width, t.boxHeight > 0 ? t.boxHeight : l.height};
    };
}

namespace {

// The stage in two layers, as a phone stacks its native views: on the canvas
// (layer 0), the root, what lies under the native views' layer of the top
// root and the web views' placeholders; over the web views' frames (layer 1,
// the top canvas), the rest of that layer (the share sheet, the ad networks'
// own views) and what lies above it (the alerts).
std::vector<DisplayList::Segment> stageSegments() {
    const Stage& stage = Stage::get();
    std::vector<DisplayList::Segment> out;
    if (auto root = stage.root()) out.push_back({root.get(), 1.0, 0});
    const auto topRoot = stage.overlayRoot();
    if (!topRoot || !topRoot->isVisible) return out;
    const Group& top = *topRoot;
    const double alpha = std::clamp(top.alpha, 0.0, 1.0);
    const auto& kids = top.children();
    const Group* native = nullptr;
    size_t split = 0;
    for (size_t i = 0; i < kids.size(); ++i) {
        if (kids[i] && services::isNativeLayer(*kids[i])) {
            native = static_cast<const Group*>(kids[i].get());
            split = i + 1;
        }
    }
    std::vector<const DisplayObject*> views;
    for (const auto& v : services::WebViews::get().openViews())
        if (v->placeholder()) views.push_back(v->placeholder().get());
    auto isView = [&](const DisplayObject& o) { return std::find(views.begin(), views.end(), &o) != views.end(); };
    const bool nativeShown = native && native->isVisible && native->alpha > 0;
    const double nativeAlpha = native ? alpha * std::clamp(native->alpha, 0.0, 1.0) : 0;
    for (size_t i = 0; i + 1 < split; ++i)
        if (kids[i]) out.push_back({kids[i].get(), alpha, 0});
    if (nativeShown)
        for (const auto& child : native->children())
            if (child && isView(*child)) out.push_back({child.get(), nativeAlpha, 0});
    if (nativeShown)
        for (const auto& child : native->children())
            if (child && !isView(*child)) out.push_back({child.get(), nativeAlpha, 1});
    for (size_t i = split; i < kids.size(); ++i)
        if (kids[i]) out.push_back({kids[i].get(), alpha, 1});
    return out;
}

DisplayList g_list;
Damage g_damage;
bool g_topDrawn = false;           // the top canvas shows something
std::vector<PixelRect> g_missing;  // boxes of pictures drawn as nothing
uint64_t g_missingFrame = 0, g_frame = 0;
constexpr uint64_t kMissingRetryFrames = 30;

// The top canvas's items differ from the last frame's.
bool topChanged(const DisplayList& now, const DisplayList& last) {
    size_t i = 0, j = 0;
    for (;;) {
        while (i < now.items.size() && now.items[i].layer != 1) ++i;
        while (j < last.items.size() && last.items[j].layer != 1) ++j;
        if (i == now.items.size() || j == last.items.size()) return i != now.items.size() || j != last.items.size();
        if (!now.items[i].sameAs(last.items[j])) return true;
        ++i, ++j;
    }
}

}  // namespace

void ensureCanvas() { kc_init(); }

int renderStage() {
    kc_init();
    ++g_frame;
    const Content& ct = Content::get();
    g_view = {ct.scale(), ct.offsetX(), ct.offsetY()};
    const int w = ct.screenWidth(), h = ct.screenHeight();
    if (kc_frame(w, h)) g_damage.invalidate();  // a resized canvas is cleared
    g_list.build(stageSegments());
    // Pictures drawn as nothing are drawn again where they are, once one came or after a while.
    if (!g_missing.empty() && (kc_take_arrived() || g_missingFrame + kMissingRetryFrames <= g_frame)) {
        for (const PixelRect& r : g_missing) g_damage.invalidate(r);
        g_missing.clear();
    }
    const bool top = topChanged(g_list, g_damage.last());
    const auto clips = clipBoxes(g_list);
    const Damage::Frame f = g_damage.update(
        g_list, PixelRect{0, 0, w, h}, viewKey(g_view.scale, g_view.offX, g_view.offY),
        [&](const DrawItem& it) { return measureItem(it, clips); }, placedAt);
    const size_t missingBefore = g_missing.size();
    Painter paint(g_list);
    paint.missing = &g_missing;
    const bool changed = f.full || !f.rects.empty();
    if (changed) {
        kc_shown_begin();
        for (const DrawItem& it : g_list.items)
            if (it.obj->type == NodeType::Image)
                kc_shown(static_cast<const ImageObject&>(*it.obj).resolvedPath.c_str());
    }
    if (f.full) {
        kc_clear();
        paint.drawLayer(0);
    } else {
        bool first = true;
        for (const PixelRect& r : f.rects) {
            // Black under it, unless the first thing drawn there is a photo over all of it.
            paint.uncleared = nullptr;
            for (const DrawItem& it : g_list.items) {
                if (it.layer != 0 || !it.box.intersects(r)) continue;
                if (covers(it, r)) paint.uncleared = &it;
                break;
            }
            kc_region_begin(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0, first ? 1 : 0, paint.uncleared ? 0 : 1);
            first = false;
            paint.drawLayer(0, &r);
            kc_region_end();
        }
        paint.uncleared = nullptr;
    }
    // The top canvas is drawn whole when what it shows changed.
    bool above = false;
    for (const DrawItem& it : g_list.items) above = above || it.layer == 1;
    if ((f.full || top) && (above || g_topDrawn)) {
        kc_target_begin(1, w, h);
        paint.drawLayer(1);
        kc_target_end();
        g_topDrawn = above;
    }
    if (g_missing.size() > missingBefore && missingBefore == 0) g_missingFrame = g_frame;
    kc_end();
    return static_cast<int>(g_missing.size());
}

int picturesOnTheirWay() { return kc_decoding(); }

std::string captureObject(const DisplayObject& o, int w, int h, const char* type, double quality) {
    if (w <= 0 || h <= 0) return {};
    kc_init();
    kc_pending_reset();
    const View saved = g_view;
    g_view = {};
    DisplayList one;
    one.build({{&o, 1.0, 0}});
    kc_target_begin(0, w, h);
    Painter(one).drawLayer(0);
    kc_target_end();
    g_view = saved;
    return encoded(type, quality);
}

std::string screenPicture(const char* type, double quality) {
    kc_init();
    const Content& ct = Content::get();
    const View saved = g_view;
    g_view = {ct.scale(), ct.offsetX(), ct.offsetY()};
    DisplayList all;
    all.build(stageSegments());
    kc_target_begin(0, ct.screenWidth(), ct.screenHeight());
    Painter paint(all);
    paint.drawLayer(0);
    kc_draw_frames();
    paint.drawLayer(1);
    kc_target_end();
    g_view = saved;
    return encoded(type, quality);
}

int capturePicturesPending() { return kc_pending(); }

namespace {
std::map<int, std::function<void()>>& whenLoaded() {
    static auto* m = new std::map<int, std::function<void()>>;
    return *m;
}
}  // namespace

void whenPicturesLoaded(std::function<void()> then) {
    static int next = 0;
    const int id = ++next;
    whenLoaded()[id] = std::move(then);
    kc_when_loaded(id);
}

}  // namespace platform::web

// The canvas as the frames have drawn it (only where each changed) against the
// stage drawn whole on a canvas of its own: the pixels that differ, -1 when
// that cannot be told now. For the page's checks, between two frames.
extern "C" EMSCRIPTEN_KEEPALIVE int kumori_canvas_differs() {
    using namespace platform;
    using namespace platform::web;
    kc_init();
    if (kc_decoding() > 0) return -1;
    const Content& ct = Content::get();
    DisplayList all;
    all.build(stageSegments());
    kc_target_begin(0, ct.screenWidth(), ct.screenHeight());
    Painter(all).drawLayer(0);
    kc_target_end();
    return kc_differs_from_encoded();
}

extern "C" EMSCRIPTEN_KEEPALIVE void kumori_pictures_loaded(int id) {
    auto& m = platform::web::whenLoaded();
    auto it = m.find(id);
    if (it == m.end()) return;
    auto then = std::move(it->second);
    m.erase(it);
    if (then) then();
}

// The layout of a text as JSON (lines, widths, lineSkip, ascent); takes over
// the two strings, which the page made with allocateUTF8.
extern "C" EMSCRIPTEN_KEEPALIVE const char* kumori_text_layout(char* text, char* style, double size, double wrap) {
    const platform::web::TextLayout l = platform::web::layoutText(text, style, size, wrap);
    std::free(text);
    std::free(style);
    static std::string out;
    out =
        nlohmann::json{{"lines", l.lines}, {"widths", l.widths}, {"lineSkip", l.lineSkip}, {"ascent", l.ascent}}.dump();
    return out.c_str();
}
