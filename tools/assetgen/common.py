"""Shared drawing helpers: colours, shapes, Japanese text, saving."""
import math
import os

import cairo
import gi

gi.require_version("Pango", "1.0")
gi.require_version("PangoCairo", "1.0")
from gi.repository import Pango, PangoCairo  # noqa: E402

FONT = "Noto Sans CJK JP"
W, H = 640, 1136
TALL = 1386  # backgrounds also cover 19.5:9 screens

# Palette of the game: pastel, a little melancholy.
INK = (0.23, 0.21, 0.27)        # line and text colour
PAPER = (0.99, 0.97, 0.95)
ROSE = (0.96, 0.62, 0.70)
SKY = (0.62, 0.76, 0.92)
LILAC = (0.76, 0.70, 0.90)
MINT = (0.64, 0.86, 0.80)
CREAM = (1.0, 0.95, 0.84)
GLOOM = (0.55, 0.58, 0.66)
LINE_GREEN = (0.30, 0.75, 0.42)
TWITTER_BLUE = (0.32, 0.64, 0.93)


def hexc(s):
    s = s.lstrip("#")
    return tuple(int(s[i:i + 2], 16) / 255 for i in (0, 2, 4))


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def lighter(c, t=0.3):
    return mix(c, (1, 1, 1), t)


def darker(c, t=0.3):
    return mix(c, (0, 0, 0), t)


def muted(c, gloom):
    """Pull a colour toward a grey blue; gloom 0 keeps it, 1 greys it out."""
    grey = sum(c) / 3
    toward = mix((grey, grey, grey), GLOOM, 0.5)
    return mix(c, toward, 0.75 * gloom)


def new_surface(w, h):
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, int(w), int(h))
    return s, cairo.Context(s)


def rounded(ctx, x, y, w, h, r):
    r = min(r, w / 2, h / 2)
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def fill_stroke(ctx, fill, line=None, width=3.0, alpha=1.0):
    ctx.set_source_rgba(*fill, alpha)
    if line is None:
        ctx.fill()
        return
    ctx.fill_preserve()
    ctx.set_source_rgba(*line, alpha)
    ctx.set_line_width(width)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.stroke()


def vgrad(y0, y1, stops):
    g = cairo.LinearGradient(0, y0, 0, y1)
    for off, c in stops:
        g.add_color_stop_rgba(off, *(c if len(c) == 4 else (*c, 1.0)))
    return g


def panel(ctx, x, y, w, h, r, fill, line, shadow=True, width=4):
    """A soft rounded plate with a drop shadow and a light inner rim."""
    if shadow:
        rounded(ctx, x + 3, y + 6, w, h, r)
        ctx.set_source_rgba(0.25, 0.2, 0.35, 0.18)
        ctx.fill()
    rounded(ctx, x, y, w, h, r)
    ctx.set_source(vgrad(y, y + h, [(0, lighter(fill, 0.35)), (1, fill)]))
    ctx.fill_preserve()
    ctx.set_source_rgb(*line)
    ctx.set_line_width(width)
    ctx.stroke()
    rounded(ctx, x + width + 2, y + width + 2, w - 2 * width - 4, h - 2 * width - 4, max(r - width - 2, 2))
    ctx.set_source_rgba(1, 1, 1, 0.45)
    ctx.set_line_width(2)
    ctx.stroke()


def layout(ctx, text, size, bold=True, width=None, align="center", spacing=0):
    lay = PangoCairo.create_layout(ctx)
    fd = Pango.FontDescription.from_string(f"{FONT} {'Bold' if bold else 'Regular'} {size}px")
    fd.set_absolute_size(size * Pango.SCALE)
    lay.set_font_description(fd)
    if width:
        lay.set_width(int(width * Pango.SCALE))
        lay.set_wrap(Pango.WrapMode.CHAR)
    lay.set_alignment({"center": Pango.Alignment.CENTER, "left": Pango.Alignment.LEFT,
                       "right": Pango.Alignment.RIGHT}[align])
    if spacing:
        lay.set_spacing(int(spacing * Pango.SCALE))
    lay.set_text(text, -1)
    return lay


def text(ctx, s, cx, cy, size, color=INK, bold=True, width=None, align="center",
         outline=None, outline_w=6, spacing=0, anchor="center"):
    """Draws text centred on (cx, cy) (or with its top-left there, anchor "topleft")."""
    lay = layout(ctx, s, size, bold, width, align, spacing)
    ink, logical = lay.get_pixel_extents()
    tw = width if width else logical.width
    if anchor == "center":
        x = cx - (tw / 2 if width else logical.width / 2 + logical.x)
        y = cy - logical.height / 2 - logical.y
    else:
        x, y = cx, cy
    ctx.save()
    ctx.move_to(x, y)
    PangoCairo.layout_path(ctx, lay)
    if outline:
        ctx.set_source_rgb(*outline)
        ctx.set_line_width(outline_w)
        ctx.set_line_join(cairo.LINE_JOIN_ROUND)
        ctx.stroke_preserve()
    ctx.set_source_rgb(*color)
    ctx.fill()
    ctx.restore()
    return logical.width, logical.height


def star(ctx, cx, cy, r, points=5, inner=0.45, rot=-math.pi / 2):
    ctx.new_sub_path()
    for i in range(points * 2):
        rr = r if i % 2 == 0 else r * inner
        a = rot + i * math.pi / points
        ctx.line_to(cx + rr * math.cos(a), cy + rr * math.sin(a))
    ctx.close_path()


def heart(ctx, cx, cy, s):
    ctx.new_sub_path()
    ctx.move_to(cx, cy + s * 0.9)
    ctx.curve_to(cx - s * 1.3, cy + s * 0.1, cx - s * 0.9, cy - s * 1.0, cx, cy - s * 0.35)
    ctx.curve_to(cx + s * 0.9, cy - s * 1.0, cx + s * 1.3, cy + s * 0.1, cx, cy + s * 0.9)
    ctx.close_path()


def cloud(ctx, cx, cy, w):
    """A puffy cloud shape of width w centred on (cx, cy)."""
    h = w * 0.5
    ctx.new_sub_path()
    ctx.arc(cx - w * 0.25, cy + h * 0.1, h * 0.42, math.pi * 0.5, math.pi * 1.5)
    ctx.arc(cx - w * 0.05, cy - h * 0.2, h * 0.5, math.pi * 1.05, math.pi * 1.85)
    ctx.arc(cx + w * 0.22, cy - h * 0.02, h * 0.4, math.pi * 1.3, math.pi * 0.5)
    ctx.close_path()


def sparkle(ctx, cx, cy, r, color=(1, 1, 1), alpha=1.0):
    ctx.new_sub_path()
    ctx.move_to(cx, cy - r)
    ctx.curve_to(cx + r * 0.12, cy - r * 0.12, cx + r * 0.12, cy - r * 0.12, cx + r, cy)
    ctx.curve_to(cx + r * 0.12, cy + r * 0.12, cx + r * 0.12, cy + r * 0.12, cx, cy + r)
    ctx.curve_to(cx - r * 0.12, cy + r * 0.12, cx - r * 0.12, cy + r * 0.12, cx - r, cy)
    ctx.curve_to(cx - r * 0.12, cy - r * 0.12, cx - r * 0.12, cy - r * 0.12, cx, cy - r)
    ctx.close_path()
    ctx.set_source_rgba(*color, alpha)
    ctx.fill()


class Rng:
    """Small deterministic generator (xorshift) so every build draws the same."""

    def __init__(self, seed):
        self.s = (seed * 2654435761 + 0x9E3779B9) & 0xFFFFFFFF or 1

    def next(self):
        s = self.s
        s ^= (s << 13) & 0xFFFFFFFF
        s ^= s >> 17
        s ^= (s << 5) & 0xFFFFFFFF
        self.s = s
        return s / 0xFFFFFFFF

    def uniform(self, a, b):
        return a + (b - a) * self.next()


def save(surface, path):
    """PNG as drawn; JPEG flattened on white (cairo cannot write JPEG)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    if path.endswith(".png"):
        surface.write_to_png(tmp)
    else:
        from PIL import Image
        w, h = surface.get_width(), surface.get_height()
        flat, fctx = new_surface(w, h)
        fctx.set_source_rgb(1, 1, 1)
        fctx.paint()
        fctx.set_source_surface(surface, 0, 0)
        fctx.paint()
        flat.flush()
        img = Image.frombuffer("RGBA", (w, h), bytes(flat.get_data()), "raw", "BGRA", flat.get_stride(), 1)
        img.convert("RGB").save(tmp, "JPEG", quality=88, optimize=True)
    os.replace(tmp, path)
