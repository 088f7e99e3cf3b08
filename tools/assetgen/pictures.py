"""Every picture of the game: name -> (width, height, drawing function).

Sizes follow where the screens place them on the 640 x 1136 canvas.
"""
import json
import math
import os

import cairo

from common import (CREAM, INK, LILAC, LINE_GREEN, MINT, PAPER, ROSE, SKY, TALL,
                    TWITTER_BLUE, W, H, Rng, cloud, darker, fill_stroke, heart, hexc,
                    lighter, mix, muted, panel, rounded, sparkle, star, text, vgrad)
from girl import FIG_H, FIG_W, draw_girl, look_params
import house

HERE = os.path.dirname(os.path.abspath(__file__))
JSON_DIR = os.path.join(HERE, "..", "..", "res", "Json")

PINK_LINE = hexc("#e58fa6")
SOFT_LINE = hexc("#b9a6c9")
WHITE = (1, 1, 1)


def catalogue():
    with open(os.path.join(JSON_DIR, "avatar_catalogue.json"), encoding="utf-8") as f:
        return json.load(f)


# ---------------------------------------------------------------- shared pieces

def girl_at(ctx, look, cx, cy, scale, smile=False):
    """Draws the figure with its centre at (cx, cy)."""
    ctx.save()
    ctx.translate(cx - FIG_W * scale / 2, cy - FIG_H * scale / 2)
    ctx.scale(scale, scale)
    draw_girl(ctx, look, smile)
    ctx.restore()


def bust(ctx, look, cx, top, scale, smile=False):
    """Head and shoulders: the face centre lands at (cx, top + 230 * scale)."""
    ctx.save()
    ctx.translate(cx - FIG_W * scale / 2, top)
    ctx.scale(scale, scale)
    draw_girl(ctx, look, smile)
    ctx.restore()


def button(ctx, cx, cy, w, h, label, color, size=28, tcolor=WHITE):
    x, y = cx - w / 2, cy - h / 2
    rounded(ctx, x, y + 5, w, h, h / 2)
    ctx.set_source_rgba(*darker(color, 0.35), 1)
    ctx.fill()
    rounded(ctx, x, y, w, h, h / 2)
    ctx.set_source(vgrad(y, y + h, [(0, lighter(color, 0.3)), (1, color)]))
    ctx.fill_preserve()
    ctx.set_source_rgb(*darker(color, 0.2))
    ctx.set_line_width(3)
    ctx.stroke()
    rounded(ctx, x + 10, y + 5, w - 20, h * 0.38, h * 0.19)
    ctx.set_source_rgba(1, 1, 1, 0.28)
    ctx.fill()
    if label:
        text(ctx, label, cx, cy, size, tcolor, outline=darker(color, 0.25), outline_w=4)


def sky_bg(ctx, w, h, top, bottom, seed, clouds=8, dots=True):
    ctx.set_source(vgrad(0, h, [(0, top), (1, bottom)]))
    ctx.paint()
    rng = Rng(seed)
    for _ in range(clouds):
        cw = rng.uniform(120, 260)
        cloud(ctx, rng.uniform(-40, w + 40), rng.uniform(0, h), cw)
        ctx.set_source_rgba(1, 1, 1, rng.uniform(0.25, 0.5))
        ctx.fill()
    if dots:
        for _ in range(int(w * h / 9000)):
            ctx.arc(rng.uniform(0, w), rng.uniform(0, h), rng.uniform(1.5, 4), 0, 2 * math.pi)
            ctx.set_source_rgba(1, 1, 1, rng.uniform(0.3, 0.7))
            ctx.fill()


def book_icon(ctx, cx, cy, s, cover, emblem="heart", angle=0.0, open_=False):
    ctx.save()
    ctx.translate(cx, cy)
    ctx.rotate(angle)
    ln = darker(cover, 0.4)
    if open_:
        for sx in (-1, 1):
            ctx.move_to(0, -s * 0.55)
            ctx.curve_to(sx * s * 0.3, -s * 0.7, sx * s * 0.7, -s * 0.65, sx * s * 0.9, -s * 0.5)
            ctx.line_to(sx * s * 0.9, s * 0.5)
            ctx.curve_to(sx * s * 0.7, s * 0.35, sx * s * 0.3, s * 0.35, 0, s * 0.5)
            ctx.close_path()
            fill_stroke(ctx, cover, ln, 2.5)
            ctx.move_to(0, -s * 0.48)
            ctx.curve_to(sx * s * 0.3, -s * 0.6, sx * s * 0.6, -s * 0.55, sx * s * 0.82, -s * 0.42)
            ctx.line_to(sx * s * 0.82, s * 0.42)
            ctx.curve_to(sx * s * 0.6, s * 0.28, sx * s * 0.3, s * 0.28, 0, s * 0.42)
            ctx.close_path()
            fill_stroke(ctx, PAPER, SOFT_LINE, 1.5)
            for k in range(3):
                ctx.move_to(sx * s * 0.2, -s * 0.25 + k * s * 0.2)
                ctx.line_to(sx * s * 0.65, -s * 0.22 + k * s * 0.2)
                ctx.set_source_rgba(*SOFT_LINE, 0.8)
                ctx.set_line_width(2)
                ctx.stroke()
    else:
        rounded(ctx, -s * 0.5 + 6, -s * 0.62, s * 1.0, s * 1.24, 6)
        fill_stroke(ctx, PAPER, ln, 2.5)
        rounded(ctx, -s * 0.55, -s * 0.66, s * 1.0, s * 1.24, 8)
        ctx.set_source(vgrad(-s * 0.66, s * 0.6, [(0, lighter(cover, 0.25)), (1, cover)]))
        ctx.fill_preserve()
        ctx.set_source_rgb(*ln)
        ctx.set_line_width(2.5)
        ctx.stroke()
        ctx.rectangle(-s * 0.55 + 6, -s * 0.66, s * 0.1, s * 1.24)
        ctx.set_source_rgba(*darker(cover, 0.2), 0.8)
        ctx.fill()
        ctx.set_source_rgba(1, 1, 1, 0.9)
        ex, ey = s * 0.02, -s * 0.06
        if emblem == "heart":
            heart(ctx, ex, ey, s * 0.2)
        elif emblem == "star":
            star(ctx, ex, ey, s * 0.24)
        elif emblem == "cloud":
            cloud(ctx, ex, ey, s * 0.5)
        elif emblem == "moon":
            ctx.arc(ex, ey, s * 0.2, 0, 2 * math.pi)
            ctx.fill()
            ctx.set_source_rgb(*cover)
            ctx.arc(ex + s * 0.09, ey - s * 0.05, s * 0.17, 0, 2 * math.pi)
        elif emblem == "note":
            ctx.arc(ex - s * 0.06, ey + s * 0.12, s * 0.08, 0, 2 * math.pi)
            ctx.fill()
            ctx.rectangle(ex, ey - s * 0.2, s * 0.04, s * 0.33)
            ctx.fill()
            ctx.rectangle(ex, ey - s * 0.2, s * 0.16, s * 0.06)
        else:
            ctx.arc(ex, ey, s * 0.16, 0, 2 * math.pi)
        ctx.fill()
        # bookmark ribbon
        ctx.move_to(s * 0.22, s * 0.56)
        ctx.line_to(s * 0.22, s * 0.78)
        ctx.line_to(s * 0.28, s * 0.72)
        ctx.line_to(s * 0.34, s * 0.78)
        ctx.line_to(s * 0.34, s * 0.56)
        ctx.close_path()
        ctx.set_source_rgb(*hexc("#f07f9c"))
        ctx.fill()
    ctx.restore()


def puyo_icon(ctx, cx, cy, s, body):
    """The recovery item, チャージ回復のぷよぷよ: a soft jelly drop with a face."""
    ctx.save()
    ctx.translate(cx, cy)
    ln = darker(body, 0.4)
    ctx.move_to(0, -s * 0.5)
    ctx.curve_to(s * 0.18, -s * 0.3, s * 0.5, -s * 0.12, s * 0.5, s * 0.14)
    ctx.curve_to(s * 0.5, s * 0.42, s * 0.26, s * 0.5, 0, s * 0.5)
    ctx.curve_to(-s * 0.26, s * 0.5, -s * 0.5, s * 0.42, -s * 0.5, s * 0.14)
    ctx.curve_to(-s * 0.5, -s * 0.12, -s * 0.18, -s * 0.3, 0, -s * 0.5)
    ctx.close_path()
    ctx.set_source(vgrad(-s * 0.5, s * 0.5, [(0, lighter(body, 0.45)), (1, body)]))
    ctx.fill_preserve()
    ctx.set_source_rgb(*ln)
    ctx.set_line_width(max(2, s * 0.05))
    ctx.stroke()
    for sx in (-1, 1):
        ctx.arc(sx * s * 0.16, s * 0.12, s * 0.06, 0, 2 * math.pi)
        ctx.set_source_rgb(*darker(body, 0.6))
        ctx.fill()
        ctx.arc(sx * s * 0.3, s * 0.26, s * 0.07, 0, 2 * math.pi)
        ctx.set_source_rgba(1, 1, 1, 0.45)
        ctx.fill()
    ctx.arc(0, s * 0.24, s * 0.07, 0.15 * math.pi, 0.85 * math.pi)
    ctx.set_source_rgb(*darker(body, 0.6))
    ctx.set_line_width(max(1.5, s * 0.035))
    ctx.stroke()
    ctx.arc(-s * 0.2, -s * 0.08, s * 0.08, 0, 2 * math.pi)
    ctx.set_source_rgba(1, 1, 1, 0.8)
    ctx.fill()
    ctx.restore()


def refill_icon(ctx, cx, cy, s):
    """All the books back: a stack of books inside a turning arrow."""
    ctx.save()
    ctx.translate(cx, cy)
    ctx.arc(0, 0, s * 0.5, -0.35 * math.pi, 1.35 * math.pi)
    ctx.set_source_rgb(1, 1, 1)
    ctx.set_line_width(s * 0.09)
    ctx.stroke()
    a = -0.35 * math.pi
    tx, ty = s * 0.5 * math.cos(a), s * 0.5 * math.sin(a)
    ctx.move_to(tx + s * 0.16, ty - s * 0.02)
    ctx.line_to(tx - s * 0.1, ty - s * 0.16)
    ctx.line_to(tx - s * 0.04, ty + s * 0.16)
    ctx.close_path()
    ctx.fill()
    ctx.restore()
    for k, col in enumerate(("#9ad0ff", "#ffc27a", "#b7a4f0")):
        y = cy + s * 0.2 - k * s * 0.2
        rounded(ctx, cx - s * 0.3 + (k % 2) * s * 0.04, y - s * 0.08, s * 0.56, s * 0.17, 4)
        fill_stroke(ctx, hexc(col), darker(hexc(col), 0.4), 2)
        ctx.rectangle(cx - s * 0.22 + (k % 2) * s * 0.04, y - s * 0.04, s * 0.42, s * 0.03)
        ctx.set_source_rgba(1, 1, 1, 0.8)
        ctx.fill()


SKIN_C, SKIN_L = hexc("#fde6da"), hexc("#d99b8c")


def hand_shape(ctx, s, point_down=True):
    """A pointing hand: index finger out (towards +y when point_down), thumb at the side."""
    ctx.save()
    if not point_down:
        ctx.rotate(math.pi)
    rounded(ctx, -s * 0.3, s * 0.02, s * 0.17, s * 0.56, s * 0.085)       # index finger
    fill_stroke(ctx, SKIN_C, SKIN_L, 3)
    ctx.move_to(s * 0.16, -s * 0.2)                                        # thumb
    ctx.curve_to(s * 0.36, -s * 0.16, s * 0.42, s * 0.02, s * 0.34, s * 0.1)
    ctx.curve_to(s * 0.28, s * 0.16, s * 0.2, s * 0.08, s * 0.12, s * 0.0)
    ctx.close_path()
    fill_stroke(ctx, SKIN_C, SKIN_L, 3)
    rounded(ctx, -s * 0.32, -s * 0.42, s * 0.54, s * 0.5, s * 0.16)       # palm
    fill_stroke(ctx, SKIN_C, SKIN_L, 3)
    for k in range(3):                                                     # curled fingers
        ctx.arc(-s * 0.06 + k * s * 0.1, s * 0.06, s * 0.06, 0, math.pi)
        fill_stroke(ctx, SKIN_C, SKIN_L, 2.5)
    rounded(ctx, -s * 0.34, -s * 0.6, s * 0.58, s * 0.2, 6)               # cuff
    fill_stroke(ctx, hexc("#ffb7c9"), darker(hexc("#ffb7c9"), 0.3), 3)
    ctx.restore()


def open_hand(ctx, s):
    """An open hand, fingers up, catching something."""
    for k, a in enumerate((-0.5, -0.18, 0.05, 0.28)):
        ctx.save()
        ctx.rotate(a)
        ln = s * (0.36 if k in (1, 2) else 0.3)
        rounded(ctx, -s * 0.07, -s * 0.18 - ln, s * 0.14, ln + s * 0.1, s * 0.07)
        fill_stroke(ctx, SKIN_C, SKIN_L, 2.5)
        ctx.restore()
    ctx.save()
    ctx.rotate(1.0)
    rounded(ctx, -s * 0.07, -s * 0.36, s * 0.15, s * 0.3, s * 0.07)
    fill_stroke(ctx, SKIN_C, SKIN_L, 2.5)
    ctx.restore()
    rounded(ctx, -s * 0.25, -s * 0.22, s * 0.5, s * 0.42, s * 0.16)
    fill_stroke(ctx, SKIN_C, SKIN_L, 3)
    rounded(ctx, -s * 0.26, s * 0.18, s * 0.52, s * 0.16, 6)
    fill_stroke(ctx, hexc("#ffb7c9"), darker(hexc("#ffb7c9"), 0.3), 3)


def paper(ctx, x, y, w, h, r=28, fill=PAPER, line=PINK_LINE, lines=False):
    panel(ctx, x, y, w, h, r, fill, line, width=5)
    if lines:
        ctx.set_source_rgba(*SOFT_LINE, 0.35)
        ctx.set_line_width(1.5)
        yy = y + 60
        while yy < y + h - 30:
            ctx.move_to(x + 30, yy)
            ctx.line_to(x + w - 30, yy)
            ctx.stroke()
            yy += 44


def ribbon_title(ctx, cx, cy, w, label, color=ROSE, size=34):
    h = 64
    for sx in (-1, 1):
        ctx.move_to(cx + sx * (w / 2 - 20), cy - h / 2 + 12)
        ctx.line_to(cx + sx * (w / 2 + 30), cy - h / 2 + 12)
        ctx.line_to(cx + sx * (w / 2 + 12), cy + 12)
        ctx.line_to(cx + sx * (w / 2 + 30), cy + h / 2 + 12)
        ctx.line_to(cx + sx * (w / 2 - 20), cy + h / 2 + 12)
        ctx.close_path()
        fill_stroke(ctx, darker(color, 0.12), darker(color, 0.35), 3)
    rounded(ctx, cx - w / 2, cy - h / 2, w, h, 12)
    ctx.set_source(vgrad(cy - h / 2, cy + h / 2, [(0, lighter(color, 0.25)), (1, color)]))
    ctx.fill_preserve()
    ctx.set_source_rgb(*darker(color, 0.3))
    ctx.set_line_width(3)
    ctx.stroke()
    text(ctx, label, cx, cy, size, WHITE, outline=darker(color, 0.35), outline_w=5)


def logo(ctx, cx, cy, size=64):
    text(ctx, "くもりの", cx, cy - size * 0.62, size * 0.6, hexc("#7d86a8"), outline=WHITE, outline_w=10)
    text(ctx, "カノジョ", cx, cy + size * 0.3, size, hexc("#f07f9c"), outline=WHITE, outline_w=12)
    cloud(ctx, cx + size * 1.55, cy - size * 0.7, size * 0.9)
    fill_stroke(ctx, WHITE, hexc("#9aa0b4"), 3)
    sparkle(ctx, cx - size * 1.6, cy + size * 0.1, size * 0.22, hexc("#ffd36e"))


# ---------------------------------------------------------------- backgrounds

def draw_room(ctx, w, h):
    """Play screen: a quiet room with a window on a cloudy sky."""
    ctx.set_source(vgrad(0, h, [(0, hexc("#e9e4f2")), (0.62, hexc("#f4e9ee")), (0.63, hexc("#e8d6d2")),
                                 (1, hexc("#dcc4c4"))]))
    ctx.paint()
    # wallpaper stripes
    for x in range(0, w, 40):
        ctx.rectangle(x, 0, 14, h * 0.62)
        ctx.set_source_rgba(1, 1, 1, 0.25)
        ctx.fill()
    # window
    wx, wy, ww, wh = 120, 230, 400, 420
    rounded(ctx, wx - 16, wy - 16, ww + 32, wh + 32, 20)
    fill_stroke(ctx, hexc("#fdf8f4"), hexc("#cbb8c8"), 4)
    ctx.save()
    rounded(ctx, wx, wy, ww, wh, 10)
    ctx.clip()
    ctx.set_source(vgrad(wy, wy + wh, [(0, hexc("#b7c6e4")), (1, hexc("#f2d9e2"))]))
    ctx.paint()
    rng = Rng(3)
    for _ in range(7):
        cloud(ctx, wx + rng.uniform(0, ww), wy + rng.uniform(20, wh - 40), rng.uniform(120, 220))
        ctx.set_source_rgba(1, 1, 1, rng.uniform(0.5, 0.85))
        ctx.fill()
    g = cairo.RadialGradient(wx + ww * 0.8, wy + 60, 5, wx + ww * 0.8, wy + 60, 160)
    g.add_color_stop_rgba(0, 1, 0.97, 0.85, 0.9)
    g.add_color_stop_rgba(1, 1, 0.97, 0.85, 0)
    ctx.set_source(g)
    ctx.paint()
    ctx.restore()
    ctx.rectangle(wx + ww / 2 - 5, wy, 10, wh)
    ctx.rectangle(wx, wy + wh / 2 - 5, ww, 10)
    ctx.set_source_rgb(*hexc("#fdf8f4"))
    ctx.fill()
    # curtains
    for sx in (-1, 1):
        x0 = wx - 40 if sx < 0 else wx + ww + 40
        ctx.move_to(x0, wy - 50)
        ctx.curve_to(x0 - sx * 60, wy + 100, x0 - sx * 20, wy + 300, x0 - sx * 90, wy + wh + 60)
        ctx.line_to(x0 + sx * 40, wy + wh + 60)
        ctx.line_to(x0 + sx * 40, wy - 50)
        ctx.close_path()
        fill_stroke(ctx, hexc("#f5c6d2"), hexc("#dc9fb2"), 3)
    ctx.rectangle(wx - 90, wy - 62, ww + 180, 18)
    fill_stroke(ctx, hexc("#c9a98f"), darker(hexc("#c9a98f"), 0.3), 2)
    # shelf with books and a plant
    ctx.rectangle(20, 780, 170, 14)
    fill_stroke(ctx, hexc("#d8b89c"), darker(hexc("#d8b89c"), 0.3), 2)
    for k, c in enumerate(("#a9bde0", "#f2b6c6", "#c7b6e6", "#b6dccf")):
        ctx.rectangle(34 + k * 26, 712 + (k % 2) * 10, 22, 68 - (k % 2) * 10)
        fill_stroke(ctx, hexc(c), darker(hexc(c), 0.3), 2)
    ctx.arc(160, 750, 26, 0, 2 * math.pi)
    fill_stroke(ctx, hexc("#a8d8b9"), darker(hexc("#a8d8b9"), 0.3), 2)
    ctx.rectangle(146, 752, 28, 28)
    fill_stroke(ctx, hexc("#f0d5b8"), darker(hexc("#f0d5b8"), 0.3), 2)
    # rug
    ctx.save()
    ctx.translate(w / 2, h * 0.8)
    ctx.scale(1, 0.25)
    ctx.arc(0, 0, 300, 0, 2 * math.pi)
    ctx.restore()
    ctx.set_source_rgba(1, 1, 1, 0.35)
    ctx.fill()


def draw_soft_bg(ctx, w, h):
    sky_bg(ctx, w, h, hexc("#dfe6f6"), hexc("#f7e4ec"), 11, clouds=12)


def draw_story_bg(ctx, w, h):
    sky_bg(ctx, w, h, hexc("#c9d3ea"), hexc("#f3dce6"), 21, clouds=10)
    mid = h / 2
    paper(ctx, 40, mid - 330, w - 80, 660, 34)
    sparkle(ctx, 80, mid - 360, 16, hexc("#ffd36e"))
    cloud(ctx, w - 110, mid - 350, 120)
    fill_stroke(ctx, WHITE, hexc("#9aa0b4"), 3)


def make_epilogue(look):
    def draw(ctx, w, h):
        p = look_params(look)
        top = lighter(p["hair"], 0.55)
        sky_bg(ctx, w, h, lighter(p["top"], 0.3), mix(top, hexc("#fbeaf0"), 0.5), 40 + look, clouds=9)
        off = (h - H) / 2          # the picture is centred on taller screens
        g = cairo.RadialGradient(w / 2, off + 380, 20, w / 2, off + 380, 330)
        g.add_color_stop_rgba(0, 1, 1, 0.95, 0.9)
        g.add_color_stop_rgba(1, 1, 1, 0.95, 0)
        ctx.set_source(g)
        ctx.paint()
        rng = Rng(look * 5)
        for _ in range(18):
            sparkle(ctx, rng.uniform(20, w - 20), off + rng.uniform(60, 560), rng.uniform(6, 14),
                    hexc("#fff3b0"), 0.9)
        bust(ctx, look, w / 2, off + 70, 1.15, smile=True)
        # Under the next button the sky turns into the story screen's own, so
        # the button's picture (a JPEG, cut from that sky) sits on what it shows.
        top = off + H - 100 - 42
        mask = cairo.LinearGradient(0, top - 90, 0, top - 20)
        mask.add_color_stop_rgba(0, 0, 0, 0, 0)
        mask.add_color_stop_rgba(1, 0, 0, 0, 1)
        ctx.push_group()
        sky_bg(ctx, w, h, hexc("#c9d3ea"), hexc("#f3dce6"), 21, clouds=10)
        ctx.pop_group_to_source()
        ctx.mask(mask)
        paper(ctx, 40, off + H / 2 - 20, w - 80, 420, 30)
    return draw


# ---------------------------------------------------------------- play screen

def make_select_panel(n):
    """Reply plate: the text hangs from 18 above the centre and takes two lines,
    so the plate sits low in the picture and its tab peeks out above."""
    def draw(ctx, w, h):
        color = ROSE if n == 1 else SKY
        top = 22
        panel(ctx, 6, top, w - 12, h - top - 8, 26, PAPER, color, width=5)
        ctx.arc(44, top + 4, 21, 0, 2 * math.pi)
        fill_stroke(ctx, color, WHITE, 3.5)
        text(ctx, "AB"[n - 1], 44, top + 3, 24, WHITE)
    return draw


def make_select_button(n):
    def draw(ctx, w, h):
        button(ctx, w / 2, h / 2 - 4, w - 8, h - 14, ("Aで返す", "Bで返す")[n - 1], ROSE if n == 1 else SKY, 30)
    return draw


def draw_confirm(ctx, w, h):
    paper(ctx, 4, 4, w - 8, h - 12, 30)
    text(ctx, "この返事でいい？", w / 2, 44, 32)
    text(ctx, "本を30冊つかいます", w / 2, 84, 22, hexc("#9a8aa6"))
    button(ctx, w / 2 - 150, h / 2 + 130, 270, 76, "やめる", hexc("#b9b4cc"), 30)
    button(ctx, w / 2 + 150, h / 2 + 130, 270, 76, "これにする", ROSE, 30)


def draw_kiriya(ctx, w, h):
    ctx.arc(w / 2, h / 2, w / 2 - 8, 0, 2 * math.pi)
    ctx.set_source(vgrad(0, h, [(0, hexc("#fff1f5")), (1, hexc("#e8e4fa"))]))
    ctx.fill_preserve()
    ctx.set_source_rgb(*PINK_LINE)
    ctx.set_line_width(6)
    ctx.stroke()
    ctx.save()
    ctx.arc(w / 2, h / 2, w / 2 - 12, 0, 2 * math.pi)
    ctx.clip()
    bust(ctx, 6, w / 2, 30, 0.9)
    ctx.restore()
    rounded(ctx, w / 2 - 120, h - 92, 240, 52, 26)
    fill_stroke(ctx, WHITE, PINK_LINE, 3)
    text(ctx, "かんがえ中…", w / 2, h - 66, 26)


def draw_loading_hand(ctx, w, h):
    """Hangs from its bottom centre and swings: a little waving hand."""
    ctx.translate(w / 2, h * 0.52)
    open_hand(ctx, w * 0.95)


def sparkles_around(ctx, rng, n, x0, x1, y0, y1, r0, r1, colour, keep_out):
    """n sparkles in the box, none touching a keep-out box (x0, y0, x1, y1) of text."""
    placed, tries = 0, 0
    while placed < n and tries < 400:
        tries += 1
        x, y, r = rng.uniform(x0, x1), rng.uniform(y0, y1), rng.uniform(r0, r1)
        if any(a - r <= x <= c + r and b - r <= y <= d + r for a, b, c, d in keep_out):
            continue
        sparkle(ctx, x, y, r, colour)
        placed += 1


def draw_success_popup(ctx, w, h):
    paper(ctx, 4, 4, w - 8, h - 12, 34, fill=hexc("#fffaf2"), line=hexc("#f3b24f"))
    # Kept off the title (laid over the top 160) and the two lines of text.
    sparkles_around(ctx, Rng(7), 10, 30, w - 30, 40, h - 140, 7, 14, hexc("#ffd36e"),
                    [(0, 0, w, 160), (w / 2 - 180, h / 2 - 40, w / 2 + 180, h / 2 + 80)])
    text(ctx, "ちょっとだけ\nごきげんになったみたい", w / 2, h / 2 + 20, 30, spacing=6)
    button(ctx, w / 2, h - 40 - 4, 200, 72, "とじる", hexc("#f3b24f"), 28)


def draw_success_title(ctx, w, h):
    text(ctx, "成功！", w / 2, h / 2, 72, hexc("#f59e3d"), outline=WHITE, outline_w=14)
    for sx in (-1, 1):
        sparkle(ctx, w / 2 + sx * 150, h / 2 - 10, 20, hexc("#ffd36e"))


# The level-up popup's band between the title and the share buttons: the
# look reached on the left (its own picture, laid over by the game), its name
# on the album's plate in the right column between these two lines.
CHANGE_BAND = (30, 92, 550, 268)
CHANGE_COLUMN_X = 390


def draw_change_popup(ctx, w, h):
    paper(ctx, 4, 4, w - 8, h - 12, 34, fill=hexc("#fff6fa"), line=ROSE)
    # Kept off the title (laid over the top 90) and the band of the look.
    sparkles_around(ctx, Rng(9), 12, 14, w - 14, 24, h / 2 + 30, 5, 10, hexc("#ffd36e"),
                    [(0, 0, w, 90), CHANGE_BAND])
    text(ctx, "見た目が変わったよ！", CHANGE_COLUMN_X, 122, 24)
    text(ctx, "アルバムで見てみよう", CHANGE_COLUMN_X, 232, 20, hexc("#8c7d9a"))
    button(ctx, w / 2 - 110, h / 2 + 70, 206, 72, "LINEで送る", LINE_GREEN, 24)
    button(ctx, w / 2 + 110, h / 2 + 70, 206, 72, "ツイート", TWITTER_BLUE, 26)
    button(ctx, w / 2, h - 40 - 4, 250, 56, "とじる", ROSE, 26)


def draw_change_title(ctx, w, h):
    text(ctx, "カノジョが変わった！", w / 2, h / 2, 50, hexc("#f07f9c"), outline=WHITE, outline_w=12)


def draw_failure_popup(ctx, w, h):
    paper(ctx, 4, 4, w - 8, h - 12, 34, fill=hexc("#f6f5fb"), line=hexc("#9aa3c4"))
    # The inner panel under the caption and the comeback: 24 in from each side.
    rounded(ctx, 24, h / 2 - 130, w - 48, 250, 20)
    ctx.set_source_rgba(*hexc("#e3e6f3"), 0.8)
    ctx.fill()
    rng = Rng(4)
    ctx.set_source_rgba(*hexc("#8fb3e0"), 0.5)
    ctx.set_line_width(3)
    for _ in range(14):
        x, y = rng.uniform(40, w - 40), rng.uniform(20, 110)
        ctx.move_to(x, y)
        ctx.line_to(x - 4, y + 14)
        ctx.stroke()
    text(ctx, "この返しをシェア", 150, h / 2 + 140, 22, hexc("#8c8aa5"))
    button(ctx, w / 2 + 70, h / 2 + 140, 124, 56, "ツイート", TWITTER_BLUE, 20)
    button(ctx, w / 2 + 210, h / 2 + 140, 124, 56, "LINE", LINE_GREEN, 22)
    button(ctx, w / 2, h - 50 - 4, 216, 72, "とじる", hexc("#9aa3c4"), 28)


def draw_failure_title(ctx, w, h):
    text(ctx, "失敗…", w / 2, h / 2, 64, hexc("#6f7bab"), outline=WHITE, outline_w=12)
    cloud(ctx, w / 2 + 130, h / 2 - 20, 70)
    fill_stroke(ctx, hexc("#c9cde0"), hexc("#8a90a8"), 3)


def make_fever(n):
    def draw(ctx, w, h):
        rng = Rng(100 + n)
        for _ in range(46):
            x = rng.uniform(0, w)
            y = rng.uniform(0, h)
            if 90 < x < w - 90 and 260 < y < h - 260:
                continue
            s = rng.uniform(10, 26)
            heart(ctx, x, y, s)
            ctx.set_source_rgba(*(ROSE if (n == 1) == (rng.next() > 0.4) else hexc("#ffd36e")), 0.75)
            ctx.fill()
        for _ in range(20):
            sparkle(ctx, rng.uniform(0, w), rng.uniform(0, h), rng.uniform(8, 18), WHITE, 0.9)
        g = cairo.RadialGradient(w / 2, h / 2, h * 0.3, w / 2, h / 2, h * 0.7)
        g.add_color_stop_rgba(0, 1, 0.6, 0.75, 0)
        g.add_color_stop_rgba(1, 1, 0.6, 0.75, 0.35 if n == 1 else 0.2)
        ctx.set_source(g)
        ctx.paint()
        # Right of the play screen's 「PR おすすめ」 frame (x 40 to 220 from 195
        # down), whatever height the screen centres the picture at.
        text(ctx, "FEVER 正答率2倍！", 420, 205 if n == 1 else 212, 40, hexc("#ff6f96"),
             outline=WHITE, outline_w=10)
    return draw


def draw_footer(ctx, w, h):
    ctx.move_to(0, 22)
    ctx.curve_to(w * 0.3, 6, w * 0.7, 6, w, 22)
    ctx.line_to(w, h)
    ctx.line_to(0, h)
    ctx.close_path()
    ctx.set_source(vgrad(0, h, [(0, hexc("#fff7fa")), (1, hexc("#f6dde6"))]))
    ctx.fill_preserve()
    ctx.set_source_rgb(*PINK_LINE)
    ctx.set_line_width(4)
    ctx.stroke()
    labels = ("ホーム", "本を集める", "アルバム", "おすすめ")
    q = w / 4
    for i, lab in enumerate(labels):
        cx = q * i + q / 2
        ic = 52
        if i == 0:      # a little house
            ctx.move_to(cx - 24, ic)
            ctx.line_to(cx, ic - 22)
            ctx.line_to(cx + 24, ic)
            ctx.line_to(cx + 18, ic)
            ctx.line_to(cx + 18, ic + 20)
            ctx.line_to(cx - 18, ic + 20)
            ctx.line_to(cx - 18, ic)
            ctx.close_path()
            fill_stroke(ctx, ROSE, darker(ROSE, 0.3), 3)
            heart(ctx, cx, ic + 6, 6)
            ctx.set_source_rgb(1, 1, 1)
            ctx.fill()
        elif i == 1:
            book_icon(ctx, cx, ic, 46, SKY, "star", -0.1)
        elif i == 2:
            book_icon(ctx, cx, ic, 50, LILAC, "heart", 0, open_=True)
        else:
            star(ctx, cx, ic, 24)
            fill_stroke(ctx, hexc("#ffd36e"), darker(hexc("#ffd36e"), 0.35), 3)
        text(ctx, lab, cx, h - 26, 20, INK)
        if i:
            ctx.move_to(q * i, 34)
            ctx.line_to(q * i, h - 12)
            ctx.set_source_rgba(*PINK_LINE, 0.4)
            ctx.set_line_width(2)
            ctx.stroke()


def draw_option_btn(ctx, w, h):
    # three round buttons at 280, 170 and 55 from the right edge, 70 from the top
    rounded(ctx, 20, 14, w - 28, 110, 55)
    ctx.set_source_rgba(1, 1, 1, 0.55)
    ctx.fill()
    centres = [(w - 280, "fever"), (w - 170, "share"), (w - 55, "photo")]
    for cx, kind in centres:
        cy = 70
        col = {"fever": ROSE, "share": TWITTER_BLUE, "photo": hexc("#f3b24f")}[kind]
        ctx.arc(cx, cy + 4, 44, 0, 2 * math.pi)
        ctx.set_source_rgb(*darker(col, 0.35))
        ctx.fill()
        ctx.arc(cx, cy, 44, 0, 2 * math.pi)
        ctx.set_source(vgrad(cy - 44, cy + 44, [(0, lighter(col, 0.35)), (1, col)]))
        ctx.fill_preserve()
        ctx.set_source_rgb(*WHITE)
        ctx.set_line_width(4)
        ctx.stroke()
        ctx.set_source_rgb(1, 1, 1)
        if kind == "fever":
            heart(ctx, cx, cy - 6, 16)
            ctx.fill()
            text(ctx, "2倍", cx, cy + 22, 18, WHITE)
        elif kind == "share":
            rounded(ctx, cx - 22, cy - 24, 44, 32, 10)
            ctx.fill()
            ctx.move_to(cx - 10, cy + 6)
            ctx.line_to(cx - 16, cy + 16)
            ctx.line_to(cx + 2, cy + 6)
            ctx.fill()
            text(ctx, "シェア", cx, cy + 26, 16, WHITE)
        else:
            rounded(ctx, cx - 24, cy - 18, 48, 34, 8)
            ctx.fill()
            ctx.arc(cx, cy - 1, 11, 0, 2 * math.pi)
            ctx.set_source_rgb(*col)
            ctx.fill()
            ctx.set_source_rgb(1, 1, 1)
            rounded(ctx, cx - 10, cy - 24, 20, 8, 3)
            ctx.fill()
            text(ctx, "撮影", cx, cy + 28, 16, WHITE)


def draw_settings_btn(ctx, w, h):
    # a small round button with a gear and its name, beside the header's buttons
    cx, cy, r = w / 2, h / 2 - 2, w / 2 - 4
    ctx.arc(cx, cy + 3, r, 0, 2 * math.pi)
    ctx.set_source_rgba(*darker(LILAC, 0.35), 0.9)
    ctx.fill()
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.set_source(vgrad(cy - r, cy + r, [(0, lighter(LILAC, 0.45)), (1, LILAC)]))
    ctx.fill_preserve()
    ctx.set_source_rgb(*WHITE)
    ctx.set_line_width(3)
    ctx.stroke()
    gy = cy - 7
    teeth, outer, inner = 8, r * 0.50, r * 0.36
    for i in range(teeth * 2):
        a = math.pi * i / teeth
        rr = outer if i % 2 == 0 else inner
        x, y = cx + rr * math.cos(a), gy + rr * math.sin(a)
        if i == 0:
            ctx.move_to(x, y)
        else:
            ctx.line_to(x, y)
    ctx.close_path()
    ctx.set_source_rgb(*WHITE)
    ctx.fill()
    ctx.arc(cx, gy, r * 0.16, 0, 2 * math.pi)
    ctx.set_source_rgb(*LILAC)
    ctx.fill()
    text(ctx, "設定", cx, cy + r * 0.52, 13, WHITE)


def draw_caption_bubble(ctx, w, h):
    ctx.move_to(w / 2 - 9, 12)
    ctx.line_to(w / 2, 1)
    ctx.line_to(w / 2 + 9, 12)
    ctx.close_path()
    ctx.set_source_rgb(*PINK_LINE)
    ctx.fill()
    rounded(ctx, 3, 11, w - 6, h - 14, 14)
    fill_stroke(ctx, hexc("#fffdfd"), PINK_LINE, 2.5)


def draw_share_badge(ctx, w, h):
    ctx.arc(w / 2, h / 2, w / 2 - 3, 0, 2 * math.pi)
    fill_stroke(ctx, hexc("#f0506e"), WHITE, 3.5)


def draw_meter_bg(ctx, w, h):
    rounded(ctx, 4, 4, w - 8, h - 10, 34)
    ctx.set_source_rgba(0.3, 0.2, 0.35, 0.15)
    ctx.fill()
    rounded(ctx, 2, 0, w - 8, h - 10, 34)
    ctx.set_source(vgrad(0, h, [(0, hexc("#fffafc")), (1, hexc("#fbe6ee"))]))
    ctx.fill_preserve()
    ctx.set_source_rgb(*PINK_LINE)
    ctx.set_line_width(4)
    ctx.stroke()
    book_icon(ctx, 34, 42, 40, SKY, "heart", -0.12)
    text(ctx, "本", 34, 78, 16, hexc("#8c7d9a"))
    rounded(ctx, 58, 22, 122, 52, 16)
    ctx.set_source_rgba(*hexc("#f4d9e3"), 0.9)
    ctx.fill()
    ctx.move_to(186, 16)
    ctx.line_to(186, 76)
    ctx.set_source_rgba(*PINK_LINE, 0.5)
    ctx.set_line_width(2)
    ctx.stroke()
    text(ctx, "ごきげん", 229, 80, 14, hexc("#8c7d9a"))


def make_dislike(n):
    """Her mood, 1 (rain) .. 13 (sunshine), drawn above a 13-step arc."""
    def draw(ctx, w, h):
        t = (n - 1) / 12
        cx, cy = w / 2, h / 2 - 2
        # progress arc
        ctx.arc(cx, cy + 4, 28, math.pi * 0.8, math.pi * 2.2)
        ctx.set_source_rgba(*hexc("#d9d3e3"), 1)
        ctx.set_line_width(6)
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        ctx.stroke()
        ctx.arc(cx, cy + 4, 28, math.pi * 0.8, math.pi * (0.8 + 1.4 * n / 13))
        ctx.set_source_rgb(*mix(hexc("#8fa3cf"), hexc("#ff8fb0"), t))
        ctx.stroke()
        sun = cairo.RadialGradient(cx + 6, cy - 2, 2, cx + 6, cy - 2, 18)
        sun.add_color_stop_rgb(0, *hexc("#fff3b0"))
        sun.add_color_stop_rgb(1, *hexc("#ffc94d"))
        if n >= 5:
            r = 8 + 8 * t
            ctx.arc(cx + 8 - 8 * t, cy - 2, r, 0, 2 * math.pi)
            ctx.set_source(sun)
            ctx.fill()
            if n >= 9:
                ctx.set_source_rgb(*hexc("#ffc94d"))
                ctx.set_line_width(3)
                for k in range(8):
                    a = k * math.pi / 4
                    ctx.move_to(cx + (r + 4) * math.cos(a), cy - 2 + (r + 4) * math.sin(a))
                    ctx.line_to(cx + (r + 9) * math.cos(a), cy - 2 + (r + 9) * math.sin(a))
                    ctx.stroke()
        if n < 13:
            size = 44 - 22 * t
            cloud(ctx, cx - 6 * t, cy + 4 + 6 * t, size)
            fill_stroke(ctx, mix(hexc("#a4aac0"), WHITE, t), hexc("#7d8399"), 2)
            if n <= 4:
                ctx.set_source_rgb(*hexc("#7aa3dc"))
                ctx.set_line_width(2.5)
                for k in range(5 - n):
                    x = cx - 10 + k * 8
                    ctx.move_to(x, cy + 16)
                    ctx.line_to(x - 3, cy + 24)
                    ctx.stroke()
        else:
            sparkle(ctx, cx + 20, cy - 16, 6, WHITE)
            heart(ctx, cx, cy + 1, 5)
            ctx.set_source_rgb(*hexc("#ff8fb0"))
            ctx.fill()
    return draw


def make_digit(ch, big):
    def draw(ctx, w, h):
        if big:
            text(ctx, ch, w / 2, h / 2, 34, hexc("#6a4e6e"), outline=WHITE, outline_w=5)
        else:
            text(ctx, ch, w / 2, h / 2, 20, WHITE)
    return draw


def draw_comment_bubble(ctx, w, h):
    ctx.move_to(w * 0.62, 22)
    ctx.line_to(w * 0.72, 0)
    ctx.line_to(w * 0.74, 26)
    ctx.close_path()
    fill_stroke(ctx, WHITE, PINK_LINE, 4)
    rounded(ctx, 6, 20, w - 12, h - 28, 40)
    ctx.set_source_rgba(0.3, 0.2, 0.35, 0.12)
    ctx.fill()
    rounded(ctx, 4, 16, w - 12, h - 28, 40)
    fill_stroke(ctx, WHITE, PINK_LINE, 4)
    ctx.move_to(w * 0.64, 23)
    ctx.line_to(w * 0.73, 23)
    ctx.set_source_rgb(1, 1, 1)
    ctx.set_line_width(6)
    ctx.stroke()
    heart(ctx, 34, 44, 9)
    ctx.set_source_rgba(*ROSE, 0.7)
    ctx.fill()


def draw_evolution_title(ctx, w, h):
    text(ctx, "カノジョが変わっていく…", w / 2, h / 2, 42, WHITE, outline=hexc("#f07f9c"), outline_w=12)
    for sx in (-1, 1):   # beyond the outline of the letters
        sparkle(ctx, w / 2 + sx * 268, h / 2, 12, hexc("#fff3b0"))


def make_flash(n):
    def draw(ctx, w, h):
        cx, cy = w / 2, h / 2 - 60
        if n == 1:
            for k in range(24):
                a0 = k * 2 * math.pi / 24
                ctx.move_to(cx, cy)
                ctx.arc(cx, cy, h, a0, a0 + math.pi / 30)
                ctx.close_path()
                ctx.set_source_rgba(1, 0.95, 0.8, 0.35)
                ctx.fill()
            g = cairo.RadialGradient(cx, cy, 10, cx, cy, 420)
            g.add_color_stop_rgba(0, 1, 1, 0.95, 0.95)
            g.add_color_stop_rgba(1, 1, 0.9, 0.95, 0)
            ctx.set_source(g)
            ctx.paint()
        else:
            rng = Rng(77)
            for _ in range(70):
                sparkle(ctx, rng.uniform(0, w), rng.uniform(0, h), rng.uniform(6, 22),
                        (1, 0.95, 0.7) if rng.next() > 0.5 else (1, 0.8, 0.9), 0.95)
    return draw


# ---------------------------------------------------------------- tutorial

def tutorial_page(n):
    titles = ("カノジョとおしゃべり", "返事のゆくえ", "本を集めよう", "アルバムとエンディング")
    bodies = (
        "くもりがちなカノジョが\nネガティブなことを言ってくるよ。\n二つの返事から一つをえらぼう。\n返事には本が30冊いるよ。",
        "返事が届くとカノジョの\nごきげんが上がって、見た目が\n少しずつ明るく変わっていくよ。\n失敗するとネガティブな返しが\nアルバムに集まるよ。",
        "本は「本を集める」画面で\nふわふわ浮かぶ本をタップすると\n一冊ずつ手に入るよ。\n8秒に一冊ずつ増えていくよ。",
        "アルバムではカノジョの姿と\nネガティブ語録が見られるよ。\nごきげんメーターが13になると\nエンディング！失敗で下がるよ。",
    )

    def draw(ctx, w, h):
        paper(ctx, 6, 6, w - 12, h - 16, 36, fill=hexc("#fffafa"), line=ROSE)
        text(ctx, f"{n} / 4", w - 60, 44, 22, hexc("#b29bb8"))
        ribbon_title(ctx, w / 2, 92, 380, titles[n - 1], ROSE, 32)
        # illustration band
        ix, iy, iw, ih = 40, 150, w - 80, 310
        rounded(ctx, ix, iy, iw, ih, 24)
        ctx.set_source(vgrad(iy, iy + ih, [(0, hexc("#e6ebf8")), (1, hexc("#fbeef3"))]))
        ctx.fill()
        ctx.save()
        rounded(ctx, ix, iy, iw, ih, 24)
        ctx.clip()
        if n == 1:
            bust(ctx, 2, ix + 120, iy + 10, 0.75)
            for k, col in enumerate((ROSE, SKY)):
                y = iy + 90 + k * 100
                rounded(ctx, ix + 240, y, 240, 70, 18)
                fill_stroke(ctx, PAPER, col, 4)
                ctx.arc(ix + 262, y + 16, 12, 0, 2 * math.pi)
                ctx.set_source_rgb(*col)
                ctx.fill()
                for j in range(2):
                    rounded(ctx, ix + 290, y + 22 + j * 20, 160 - j * 50, 8, 4)
                    ctx.set_source_rgba(*SOFT_LINE, 0.6)
                    ctx.fill()
            hand_shape_at(ctx, ix + 420, iy + 150, 70)
        elif n == 2:
            bust(ctx, 3, ix + 130, iy + 10, 0.72)
            bust(ctx, 8, ix + iw - 130, iy + 10, 0.72, smile=True)
            ctx.move_to(ix + iw / 2 - 40, iy + 150)
            ctx.line_to(ix + iw / 2 + 30, iy + 150)
            ctx.set_source_rgb(*ROSE)
            ctx.set_line_width(10)
            ctx.stroke()
            ctx.move_to(ix + iw / 2 + 26, iy + 130)
            ctx.line_to(ix + iw / 2 + 50, iy + 150)
            ctx.line_to(ix + iw / 2 + 26, iy + 170)
            ctx.close_path()
            ctx.fill()
            for k in range(5):
                sparkle(ctx, ix + iw - 220 + k * 45, iy + 40 + (k % 2) * 40, 10, hexc("#ffd36e"))
        elif n == 3:
            rng = Rng(30)
            for k in range(9):
                book_icon(ctx, ix + 60 + (k % 5) * 95 + rng.uniform(-12, 12), iy + 80 + (k // 5) * 130 + rng.uniform(-20, 20),
                          70, hexc(("#f6a9be", "#a9c4f0", "#c7b3ef", "#a8dcc9", "#ffd08a")[k % 5]),
                          ("heart", "star", "cloud", "moon", "note")[k % 5], rng.uniform(-0.4, 0.4))
            hand_shape_at(ctx, ix + 330, iy + 210, 80)
            text(ctx, "タップ！", ix + 430, iy + 250, 28, hexc("#f07f9c"), outline=WHITE)
        else:
            for k, look in enumerate((1, 5, 9, 13)):
                cx = ix + 70 + k * 120
                rounded(ctx, cx - 52, iy + 40, 104, 130, 14)
                fill_stroke(ctx, WHITE, LILAC, 3)
                ctx.save()
                rounded(ctx, cx - 50, iy + 42, 100, 126, 12)
                ctx.clip()
                bust(ctx, look, cx, iy + 40, 0.36, smile=k == 3)
                ctx.restore()
            for k in range(3):
                rounded(ctx, ix + 40, iy + 200 + k * 32, iw - 80, 24, 12)
                ctx.set_source_rgba(*(WHITE if k else hexc("#f7d3de")), 0.9)
                ctx.fill()
            text(ctx, "？？？", ix + iw / 2, iy + 244, 20, hexc("#9a8aa6"))
        ctx.restore()
        text(ctx, bodies[n - 1], w / 2, 610, 26, INK, width=w - 80, spacing=8)
    return draw


def hand_shape_at(ctx, x, y, s):
    ctx.save()
    ctx.translate(x, y)
    ctx.rotate(-0.5)
    hand_shape(ctx, s, point_down=False)
    ctx.restore()


def draw_tutorial_next(ctx, w, h):
    button(ctx, w / 2, h / 2 - 4, w - 8, h - 14, "タップして次へ ▶", ROSE, 26)


def make_tutorial_card(n):
    msgs = ("返事をえらんで\nタップしてね", "本が足りなくなったら\nここで集めよう", "ごきげんメーターが13で\nエンディング！失敗で下がるよ")

    def draw(ctx, w, h):
        ctx.move_to(w / 2 - 20, h - 12)
        ctx.line_to(w / 2, h)
        ctx.line_to(w / 2 + 20, h - 12)
        panel(ctx, 6, 6, w - 12, h - 20, 30, WHITE, ROSE, width=5)
        text(ctx, msgs[n - 1], w / 2, h / 2 - 6, 32, spacing=6)
        heart(ctx, 36, 36, 10)
        ctx.set_source_rgb(*ROSE)
        ctx.fill()
    return draw


def draw_finger(ctx, w, h):
    s = h * 0.82
    ctx.translate(w / 2 - 0.06 * s, 0.6 * s + 3)
    hand_shape(ctx, s, point_down=True)


# ---------------------------------------------------------------- charge screen

OBJ_COLOURS = ("#f6a9be", "#a9c4f0", "#c7b3ef", "#a8dcc9", "#ffd08a", "#f7b7a3", "#b6d8f2",
               "#e7b6e0", "#c9e4a6", "#f4c2c2")
OBJ_EMBLEMS = ("heart", "star", "cloud", "moon", "note", "heart", "star", "dot", "cloud", "moon")


def make_obje(n):
    def draw(ctx, w, h):
        g = cairo.RadialGradient(w / 2, h / 2, 6, w / 2, h / 2, w / 2)
        g.add_color_stop_rgba(0, 1, 1, 1, 0.8)
        g.add_color_stop_rgba(1, 1, 1, 1, 0)
        ctx.set_source(g)
        ctx.paint()
        if n <= 10:
            book_icon(ctx, w / 2, h / 2, w * 0.62, hexc(OBJ_COLOURS[n - 1]), OBJ_EMBLEMS[n - 1],
                      (n % 3 - 1) * 0.18)
        elif n <= 13:
            book_icon(ctx, w / 2, h / 2 + 4, w * 0.72, hexc(OBJ_COLOURS[n - 8]), "heart", 0, open_=True)
        else:   # the rarer ones: a golden book with a star, a pink one with a heart
            book_icon(ctx, w / 2, h / 2, w * 0.66, hexc("#f5c451") if n == 14 else hexc("#ff9ab8"),
                      "star" if n == 14 else "heart", 0.1)
        sparkle(ctx, w * 0.8, h * 0.2, 9, hexc("#fff3b0"))
    return draw


def draw_charge_hand(ctx, w, h):
    ctx.save()
    ctx.translate(w / 2, h / 2 + 14)
    open_hand(ctx, h * 0.78)
    ctx.restore()
    for k in range(4):
        a = -math.pi / 2 + (k - 1.5) * 0.7
        sparkle(ctx, w / 2 + 52 * math.cos(a), h / 2 - 4 + 52 * math.sin(a), 8, hexc("#ffd36e"))


def draw_limit(ctx, w, h):
    cx, cy = w / 2, h / 2
    for k in range(10):
        a = k * math.pi / 5
        ctx.arc(cx + 62 * math.cos(a), cy + 52 * math.sin(a), 26, 0, 2 * math.pi)
        ctx.set_source_rgb(*hexc("#ffe08a"))
        ctx.fill()
    ctx.save()
    ctx.translate(cx, cy)
    ctx.scale(1.2, 1)
    ctx.arc(0, 0, 62, 0, 2 * math.pi)
    ctx.restore()
    ctx.set_source(vgrad(cy - 62, cy + 62, [(0, hexc("#ffd0a0")), (1, hexc("#ff9f7a"))]))
    ctx.fill_preserve()
    ctx.set_source_rgb(*WHITE)
    ctx.set_line_width(4)
    ctx.stroke()
    text(ctx, "本の上限", cx, cy - 20, 24, WHITE, outline=hexc("#d9704f"), outline_w=5)
    text(ctx, "アップ！", cx, cy + 16, 32, WHITE, outline=hexc("#d9704f"), outline_w=5)


def draw_consume(ctx, w, h):
    button(ctx, w / 2, h / 2 - 4, w - 8, h - 14, "", MINT)
    puyo_icon(ctx, 36, h / 2 - 6, 46, hexc("#ff9ab8"))
    text(ctx, "ぷよぷよ\nを使う", w / 2 + 20, h / 2 - 6, 20, WHITE, outline=darker(MINT, 0.35), outline_w=4)


def draw_recover(ctx, w, h):
    cx, cy = w / 2, h / 2
    ctx.arc(cx, cy + 5, w / 2 - 6, 0, 2 * math.pi)
    ctx.set_source_rgb(*darker(ROSE, 0.3))
    ctx.fill()
    ctx.arc(cx, cy, w / 2 - 6, 0, 2 * math.pi)
    ctx.set_source(vgrad(0, h, [(0, hexc("#ffd6e2")), (1, ROSE)]))
    ctx.fill_preserve()
    ctx.set_source_rgb(*WHITE)
    ctx.set_line_width(6)
    ctx.stroke()
    refill_icon(ctx, cx, cy - 22, 92)
    text(ctx, "全回復", cx, cy + 54, 30, WHITE, outline=darker(ROSE, 0.35), outline_w=5)


def draw_share_strip(ctx, w, h):
    rounded(ctx, 2, 2, w - 4, h - 6, 24)
    fill_stroke(ctx, WHITE, PINK_LINE, 3)
    text(ctx, "ゲームをシェアする", w / 2, 18, 16, hexc("#8c7d9a"))
    button(ctx, w / 4, h / 2 + 12, w / 2 - 16, h - 46, "LINE", LINE_GREEN, 24)
    button(ctx, 3 * w / 4, h / 2 + 12, w / 2 - 16, h - 46, "ツイート", TWITTER_BLUE, 20)


# ---------------------------------------------------------------- album

def draw_rate_bg(ctx, w, h):
    rounded(ctx, 2, 4, w - 4, h - 8, (h - 8) / 2)
    ctx.set_source(vgrad(0, h, [(0, hexc("#f7a3bb")), (1, hexc("#e57b9b"))]))
    ctx.fill_preserve()
    ctx.set_source_rgb(*WHITE)
    ctx.set_line_width(4)
    ctx.stroke()
    text(ctx, "達成率", 40, 16, 13, WHITE)
    text(ctx, "%", w - 30, h / 2 + 4, 30, WHITE)


def make_tab_panel(selected):
    def draw(ctx, w, h):
        tabs = ((w / 2 - 155, "カノジョ図鑑"), (w / 2 + 155, "ネガティブ語録"))
        for i, (cx, lab) in enumerate(tabs):
            on = (i == 0) == (selected == "growth")
            y0 = 10 if on else 24
            rounded(ctx, cx - 150, y0, 300, 130, 26)
            fill_stroke(ctx, hexc("#fffafc") if on else hexc("#e6dcea"), PINK_LINE if on else SOFT_LINE, 4)
            text(ctx, lab, cx, y0 + 44, 30 if on else 28, hexc("#e0668a") if on else hexc("#9a8aa6"))
        rounded(ctx, 4, 100, w - 8, h + 40, 34)
        ctx.set_source(vgrad(100, h, [(0, hexc("#fffafc")), (1, hexc("#f5eaf3"))]))
        ctx.fill_preserve()
        ctx.set_source_rgb(*PINK_LINE)
        ctx.set_line_width(4)
        ctx.stroke()
        # keep the selected tab joined to the panel
        sel = tabs[0][0] if selected == "growth" else tabs[1][0]
        ctx.rectangle(sel - 147, 96, 294, 12)
        ctx.set_source_rgb(*hexc("#fffafc"))
        ctx.fill()
        rng = Rng(55 if selected == "growth" else 56)
        for _ in range(40):
            ctx.arc(rng.uniform(20, w - 20), rng.uniform(130, h - 20), rng.uniform(2, 4), 0, 2 * math.pi)
            ctx.set_source_rgba(*ROSE, 0.18)
            ctx.fill()
    return draw


def draw_cell_bg(ctx, w, h):
    panel(ctx, 4, 4, w - 8, h - 12, 26, WHITE, PINK_LINE, width=5)


def draw_cell_title(ctx, w, h):
    rounded(ctx, 2, 2, w - 4, h - 6, (h - 6) / 2)
    ctx.set_source(vgrad(0, h, [(0, hexc("#f7a3bb")), (1, hexc("#e2708f"))]))
    ctx.fill_preserve()
    ctx.set_source_rgb(*WHITE)
    ctx.set_line_width(3)
    ctx.stroke()


def cell_bg_colour(look):
    p = look_params(look)
    return mix(lighter(p["top"], 0.5), hexc("#eef0fa"), 0.4)


# What a look brings that the one before it did not: the album's sticker on it.
LOOK_STEPS = {3: "雨がやんだ！", 5: "カーディガン", 6: "くもが晴れた！", 8: "リボン", 9: "ブラウス",
              10: "カチューシャ", 11: "髪色チェンジ", 12: "お花"}


def look_sticker(ctx, label, x, y):
    ctx.save()
    ctx.translate(x, y)
    ctx.rotate(0.12)
    tw = 18 * len(label) + 20
    rounded(ctx, -tw / 2, -15, tw, 30, 15)
    fill_stroke(ctx, ROSE, WHITE, 3)
    text(ctx, label, 0, 0, 16, WHITE)
    ctx.restore()


def make_unlock(look):
    def draw(ctx, w, h):
        rounded(ctx, 0, 0, w, h, 20)
        ctx.set_source(vgrad(0, h, [(0, cell_bg_colour(look)), (1, WHITE)]))
        ctx.fill()
        ctx.save()
        rounded(ctx, 0, 0, w, h, 20)
        ctx.clip()
        bust(ctx, look, w / 2, 22, 0.62)
        ctx.restore()
        text(ctx, f"No.{look:02d}", 40, 22, 18, hexc("#b07a92"), outline=WHITE, outline_w=4)
        label = LOOK_STEPS.get(look) or ("完成！" if look >= 13 else None)
        if label:
            look_sticker(ctx, label, w - 18 - (18 * len(label) + 20) / 2, 26)
    return draw


def make_level_look(look):
    """The look reached, for the level-up popup: the album's picture of it, smaller, with its sticker."""
    def draw(ctx, w, h):
        rounded(ctx, 6, 4, w - 12, h - 26, 18)
        ctx.set_source(vgrad(0, h, [(0, cell_bg_colour(look)), (1, WHITE)]))
        ctx.fill()
        ctx.save()
        rounded(ctx, 6, 4, w - 12, h - 26, 18)
        ctx.clip()
        bust(ctx, look, w / 2, -8, 0.36)
        ctx.restore()
        rounded(ctx, 6, 4, w - 12, h - 26, 18)
        ctx.set_source_rgb(*PINK_LINE)
        ctx.set_line_width(4)
        ctx.stroke()
        text(ctx, f"No.{look:02d}", 38, 20, 15, hexc("#b07a92"), outline=WHITE, outline_w=4)
        label = LOOK_STEPS.get(look) or ("完成！" if look >= 13 else None)
        if label:
            look_sticker(ctx, label, w / 2, h - 22)
    return draw


def silhouette(ctx, look, w, h):
    """The look's outline only, in a soft lilac, with a question mark."""
    s, c = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h), None
    c = cairo.Context(s)
    bust(c, look, w / 2, 22, 0.62)
    rounded(ctx, 0, 0, w, h, 20)
    ctx.set_source(vgrad(0, h, [(0, hexc("#e4e0ee")), (1, hexc("#f4f2f8"))]))
    ctx.fill()
    # Inside the card, as the unlocked picture is: a shoulder past its rounded
    # corner would stand on whatever lies behind the cell.
    ctx.save()
    rounded(ctx, 0, 0, w, h, 20)
    ctx.clip()
    ctx.set_source_rgb(*hexc("#b4aacb"))
    ctx.mask_surface(s, 0, 0)
    ctx.restore()
    text(ctx, "？", w / 2, h / 2 + 10, 80, WHITE, outline=hexc("#9a8fb4"), outline_w=8)


LOCK_SHAPES = {1: 2, 4: 5, 8: 8, 9: 10}


def make_lock(n):
    def draw(ctx, w, h):
        silhouette(ctx, LOCK_SHAPES.get(n, n), w, h)
    return draw


def make_row(deploy):
    def draw(ctx, w, h):
        col = hexc("#fffafc") if deploy else hexc("#efeaf8")
        line = PINK_LINE if deploy else hexc("#a99bd0")
        panel(ctx, 4, 4, w - 8, h - 14, 24, col, line, width=4)
        if deploy:
            rounded(ctx, 18, h / 2 - 26, 46, 36, 10)
            fill_stroke(ctx, ROSE, darker(ROSE, 0.3), 2.5)
            ctx.move_to(30, h / 2 + 8)
            ctx.line_to(26, h / 2 + 18)
            ctx.line_to(40, h / 2 + 8)
            ctx.set_source_rgb(*ROSE)
            ctx.fill()
        else:
            ctx.move_to(41, h / 2 - 30)
            ctx.curve_to(56, h / 2 - 6, 58, h / 2 + 6, 41, h / 2 + 14)
            ctx.curve_to(24, h / 2 + 6, 26, h / 2 - 6, 41, h / 2 - 30)
            fill_stroke(ctx, hexc("#9ec0ee"), hexc("#6f8fc0"), 2.5)
        sparkle(ctx, w - 34, h / 2 - 5, 10, hexc("#ffd36e") if deploy else hexc("#c9c1e6"))
    return draw


def draw_chara_popup(ctx, w, h):
    paper(ctx, 4, 4, w - 8, h - 12, 36, fill=hexc("#fffafa"), line=ROSE)
    rounded(ctx, 150, 46, w - 300, 72, 36)
    fill_stroke(ctx, hexc("#fde7ee"), PINK_LINE, 3)
    # stage behind the girl (left) and the note for her description (right)
    ctx.save()
    ctx.translate(172, 560)
    ctx.scale(1, 1.5)
    ctx.arc(0, 0, 150, 0, 2 * math.pi)
    ctx.restore()
    ctx.set_source(vgrad(340, 790, [(0, hexc("#eaf0fb")), (1, hexc("#fbe9f0"))]))
    ctx.fill()
    rounded(ctx, 356, 180, 228, 420, 20)
    fill_stroke(ctx, WHITE, SOFT_LINE, 3)
    ctx.set_source_rgba(*SOFT_LINE, 0.3)
    ctx.set_line_width(1.5)
    # The rules run under the description's lines: it starts 200 below the top
    # and its lines are 32 apart (the line skip of size 22).
    for y in range(200 + 32 - 2, 598, 32):
        ctx.move_to(372, y)
        ctx.line_to(568, y)
        ctx.stroke()
    button(ctx, 400, h - 160, 116, 72, "ツイート", TWITTER_BLUE, 20)
    button(ctx, 520, h - 160, 116, 72, "LINE", LINE_GREEN, 24)
    button(ctx, 470, h - 70, 230, 72, "とじる", ROSE, 28)


def draw_quotations_popup(ctx, w, h):
    paper(ctx, 4, 4, w - 8, h - 12, 40, fill=hexc("#fdfbff"), line=LILAC)
    ribbon_title(ctx, w / 2, 90, 360, "ネガティブ語録", hexc("#a99bd0"), 32)
    text(ctx, "“", 52, 150, 70, hexc("#d7cdea"))
    text(ctx, "”", w - 52, h - 190, 70, hexc("#d7cdea"))
    by = h - 78
    button(ctx, 130, by, 196, 88, "もどる", hexc("#b9b4cc"), 28)
    button(ctx, 330, by, 176, 88, "ツイート", TWITTER_BLUE, 24)
    button(ctx, 510, by, 176, 88, "LINE", LINE_GREEN, 28)


# ---------------------------------------------------------------- story screens

def draw_story_next(ctx, w, h):
    # The pill alone on a clear ground: it stands over the prologue's and every
    # epilogue's background, at any screen height.
    button(ctx, w / 2, h / 2 - 3, w - 12, h - 16, "つぎへ ▶", ROSE, 28)


def bleed_card(ctx, w, h, fill, line):
    """A card that fills its whole JPEG: no corners of another colour on a dark backdrop."""
    ctx.rectangle(0, 0, w, h)
    ctx.set_source(vgrad(0, h, [(0, lighter(fill, 0.35)), (1, fill)]))
    ctx.fill()
    ctx.rectangle(3, 3, w - 6, h - 6)
    ctx.set_source_rgb(*line)
    ctx.set_line_width(6)
    ctx.stroke()
    rounded(ctx, 14, 14, w - 28, h - 28, 20)
    ctx.set_source_rgba(*line, 0.35)
    ctx.set_line_width(2)
    ctx.stroke()


def draw_story_popup(ctx, w, h):
    bleed_card(ctx, w, h, hexc("#fffafc"), ROSE)
    ribbon_title(ctx, w / 2, 86, 300, "おしまい", ROSE, 36)
    ctx.save()
    rounded(ctx, 60, 140, w - 120, 380, 24)
    ctx.clip()
    ctx.set_source(vgrad(140, 520, [(0, hexc("#e9eefa")), (1, hexc("#fdf0f5"))]))
    ctx.paint()
    bust(ctx, 1, w / 2, 170, 0.95, smile=True)
    ctx.restore()
    text(ctx, "…また、最初から\nいっしょにいてくれる？", w / 2, 580, 28, spacing=6)
    text(ctx, "タップして新しいお話へ", w / 2, h - 70, 22, hexc("#b07a92"))


# ---------------------------------------------------------------- share pictures

def make_banner(look):
    def draw(ctx, w, h):
        cat = catalogue()["looks"]
        name = cat[look - 1]["name"]
        p = look_params(look)
        sky_bg(ctx, w, h, lighter(p["top"], 0.45), hexc("#fbe6ee"), 200 + look, clouds=7)
        ctx.save()
        ctx.rectangle(0, 0, w * 0.5, h)
        ctx.clip()
        g = cairo.RadialGradient(w * 0.26, h * 0.5, 10, w * 0.26, h * 0.5, 230)
        g.add_color_stop_rgba(0, 1, 1, 1, 0.9)
        g.add_color_stop_rgba(1, 1, 1, 1, 0)
        ctx.set_source(g)
        ctx.paint()
        bust(ctx, look, w * 0.26, 20, 0.95, smile=look > 1)
        ctx.restore()
        logo(ctx, w * 0.72, h * 0.3, 52)
        rounded(ctx, w * 0.52, h * 0.52, w * 0.42, 86, 43)
        fill_stroke(ctx, WHITE, PINK_LINE, 4)
        text(ctx, name, w * 0.73, h * 0.52 + 43, 34)
        text(ctx, f"No.{look:02d} / 18", w * 0.73, h * 0.82, 24, hexc("#8c7d9a"), outline=WHITE, outline_w=5)
    return draw


def draw_share_basic(ctx, w, h):
    sky_bg(ctx, w, h, hexc("#dfe6f6"), hexc("#fbe3ec"), 301, clouds=8)
    for k, look in enumerate((1, 7, 12)):
        bust(ctx, look, 110 + k * 150, 40 + (2 - k) * 14, 0.62, smile=k == 2)
    logo(ctx, w * 0.78, h * 0.36, 48)
    text(ctx, "ネガティブなカノジョを\n明るくしよう", w * 0.78, h * 0.72, 26, spacing=4, outline=WHITE, outline_w=6)


def draw_review(ctx, w, h):
    bleed_card(ctx, w, h, hexc("#fffafc"), ROSE)
    ribbon_title(ctx, w / 2, 84, 380, "おねがいがあるの", ROSE, 30)
    ctx.save()
    rounded(ctx, 60, 140, w - 120, 360, 24)
    ctx.clip()
    ctx.set_source(vgrad(140, 500, [(0, hexc("#eef1fb")), (1, hexc("#fdeff4"))]))
    ctx.paint()
    bust(ctx, 11, w / 2, 160, 0.95, smile=True)
    ctx.restore()
    text(ctx, "レビューを書いてくれたら\n…すごく、うれしいな", w / 2, 555, 28, spacing=6)
    text(ctx, "お礼に本の上限が25冊になります", w / 2, 630, 22, hexc("#b07a92"))
    button(ctx, w / 2, h - 80 - 4, w - 120, 104, "レビューを書く", ROSE, 36)


# ---------------------------------------------------------------- ads, errors, launch

def draw_ads_frame(ctx, w, h):
    # Centred 25 above the centre of its web view (up to 180 x 150): the band
    # sits above the view and the card reaches 10 beyond it on the other sides.
    rounded(ctx, 2, 2, w - 4, h - 4, 18)
    fill_stroke(ctx, WHITE, PINK_LINE, 3)
    rounded(ctx, 8, 8, w - 16, 42, 14)
    ctx.set_source_rgb(*hexc("#fde7ee"))
    ctx.fill()
    text(ctx, "PR おすすめ", w / 2, 29, 18, hexc("#e0668a"))


def draw_ads_popup(ctx, w, h):
    bleed_card(ctx, w, h, hexc("#fffafc"), ROSE)
    ribbon_title(ctx, w / 2, 82, 340, "おすすめアプリ", ROSE, 30)
    rounded(ctx, 10, 166, w - 20, 508, 14)
    ctx.set_source_rgb(*hexc("#f3eef6"))
    ctx.fill()


def draw_ads_close(ctx, w, h):
    ctx.arc(w / 2, h / 2 + 3, w / 2 - 6, 0, 2 * math.pi)
    ctx.set_source_rgba(0.2, 0.1, 0.2, 0.25)
    ctx.fill()
    ctx.arc(w / 2, h / 2, w / 2 - 6, 0, 2 * math.pi)
    fill_stroke(ctx, ROSE, WHITE, 5)
    ctx.set_source_rgb(1, 1, 1)
    ctx.set_line_width(7)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    d = w * 0.17
    ctx.move_to(w / 2 - d, h / 2 - d)
    ctx.line_to(w / 2 + d, h / 2 + d)
    ctx.move_to(w / 2 + d, h / 2 - d)
    ctx.line_to(w / 2 - d, h / 2 + d)
    ctx.stroke()


def draw_network_error(ctx, w, h):
    ctx.save()
    rounded(ctx, 0, 0, w, h, 24)
    ctx.clip()
    ctx.set_source(vgrad(0, h, [(0, hexc("#e3e7f3")), (1, hexc("#f6eef4"))]))
    ctx.paint()
    bust(ctx, 3, w * 0.36, h / 2 - 232 * 0.55 + 10, 0.55)
    ctx.restore()
    cloud(ctx, w * 0.76, h * 0.34, 110)
    fill_stroke(ctx, hexc("#c3c7d8"), hexc("#7d8399"), 3)
    ctx.set_source_rgb(*hexc("#7d8399"))
    ctx.set_line_width(5)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    for k, r in enumerate((34, 22, 10)):
        ctx.arc(w * 0.76, h * 0.62, r, math.pi * 1.2, math.pi * 1.8)
        ctx.stroke()
    ctx.move_to(w * 0.76 - 30, h * 0.62 - 34)
    ctx.line_to(w * 0.76 + 30, h * 0.62 + 6)
    ctx.set_source_rgb(*hexc("#f07f9c"))
    ctx.stroke()


def draw_retry(ctx, w, h):
    button(ctx, w / 2, h / 2 - 4, w - 8, h - 14, "", ROSE)


def make_launch(hh):
    def draw(ctx, w, h):
        sky_bg(ctx, w, h, hexc("#cdd6ec"), hexc("#f6dfe8"), 500 + hh, clouds=12)
        logo(ctx, w / 2, h * 0.24, 92)
        g = cairo.RadialGradient(w / 2, h * 0.66, 10, w / 2, h * 0.66, 300)
        g.add_color_stop_rgba(0, 1, 1, 1, 0.85)
        g.add_color_stop_rgba(1, 1, 1, 1, 0)
        ctx.set_source(g)
        ctx.paint()
        girl_at(ctx, 1, w / 2, h * 0.64, 0.72 * hh / 1136 + 0.1)
        text(ctx, "読み込み中…", w / 2, h - 70, 26, hexc("#8c7d9a"), outline=WHITE, outline_w=6)
    return draw


def make_icon(maskable):
    """The app's icon: her bust under a little cloud on the launch sky. A
    maskable icon keeps what matters inside the middle 80 %, where every
    phone's mask leaves it."""
    def draw(ctx, w, h):
        sky_bg(ctx, w, h, hexc("#cdd6ec"), hexc("#f6dfe8"), 77, clouds=3, dots=False)
        k = w / 512 * (0.8 if maskable else 1)
        ctx.save()
        ctx.translate(w / 2, h / 2)
        ctx.scale(k, k)
        bust(ctx, 1, 0, -215, 1.05)
        cloud(ctx, 120, -170, 150)
        fill_stroke(ctx, WHITE, hexc("#9aa0b4"), 5)
        ctx.restore()
    return draw


def make_figure(look, smile):
    def draw(ctx, w, h):
        draw_girl(ctx, look, smile)
    return draw


# ---------------------------------------------------------------- the list

def pictures():
    """Every picture: relative path under Images/ -> (width, height, draw)."""
    P = {}

    def add(path, w, h, fn):
        P[path] = (w, h, fn)

    add("bg.jpg", W, TALL, draw_soft_bg)
    add("play/bg.jpg", W, TALL, draw_room)
    add("story/bg.jpg", W, TALL, draw_story_bg)
    for look in range(13, 19):
        add(f"story/epilogue/{look}.jpg", W, TALL, make_epilogue(look))
    add("story/next.png", 240, 84, draw_story_next)
    add("story/popup.jpg", 540, 720, draw_story_popup)
    add("emitter/bg1.png", W, TALL, make_flash(1))
    add("emitter/bg2.png", W, TALL, make_flash(2))
    add("play/fever1.png", W, H, make_fever(1))
    add("play/fever2.png", W, H, make_fever(2))
    add("play/footer.png", W, 120, draw_footer)
    add("play/option_btn.png", 360, 130, draw_option_btn)
    add("play/comment.png", 112, 64, draw_caption_bubble)
    add("play/settings_btn.png", 64, 64, draw_settings_btn)
    add("play/share.png", 44, 44, draw_share_badge)
    add("play/select1.png", 250, 72, make_select_button(1))
    add("play/select2.png", 250, 72, make_select_button(2))
    add("director/select1.png", 600, 150, make_select_panel(1))
    add("director/select2.png", 600, 150, make_select_panel(2))
    add("director/metor_bg.png", 280, 100, draw_meter_bg)
    for n in range(1, 14):
        add(f"director/dislike/{n}.png", 80, 64, make_dislike(n))
    add("director/comment.png", 480, 170, draw_comment_bubble)
    for ch in "0123456789-":
        # 24 wide: four digits (102) fit the book count's pill in the header.
        add(f"number/{ch}.png", 24, 44, make_digit(ch, True))
        add(f"badge/{ch}.png", 14, 22, make_digit(ch, False))
    add("response/confirm/bg.png", 630, 460, draw_confirm)
    add("response/success/popup.png", 560, 440, draw_success_popup)
    add("response/success/success.png", 420, 110, draw_success_title)
    add("response/success/change.png", 580, 480, draw_change_popup)
    add("response/success/change_title.png", 500, 80, draw_change_title)
    for look in range(1, 19):
        add(f"response/success/look/{look}.png", 170, 172, make_level_look(look))
    add("response/failure/bg.png", 600, 580, draw_failure_popup)
    add("response/failure/failure.png", 360, 100, draw_failure_title)
    add("loading/kiriya.png", 400, 400, draw_kiriya)
    add("loading/hand.png", 80, 120, draw_loading_hand)
    add("evolution/title.png", 580, 110, draw_evolution_title)
    for n in range(1, 5):
        add(f"tutorial/bg{n}.png", 580, 760, tutorial_page(n))
    add("tutorial/next.png", 280, 84, draw_tutorial_next)
    for n in range(1, 4):
        add(f"tutorial/{n}.png", 540, 200, make_tutorial_card(n))
    add("tutorial/finger.png", 110, 140, draw_finger)
    for n in range(1, 16):
        add(f"charge/obje/{n}.png", 110, 110, make_obje(n))
    add("charge/hand.png", 120, 120, draw_charge_hand)
    add("charge/limit.png", 200, 160, draw_limit)
    add("charge/consume.png", 170, 84, draw_consume)
    add("charge/recover.png", 200, 200, draw_recover)
    add("share/btn.png", 220, 110, draw_share_strip)
    add("share/basic.jpg", 800, 420, draw_share_basic)
    for look in range(1, 19):
        add(f"share/banner/{look}.jpg", 800, 420, make_banner(look))
    add("album/rate_bg.png", 220, 84, draw_rate_bg)
    add("album/avatar/popup.png", W, 1016, make_tab_panel("growth"))
    add("album/story/popup.png", W, 1016, make_tab_panel("story"))
    add("album/avatar/cell_bg.png", 290, 330, draw_cell_bg)
    add("album/avatar/cell_title.png", 250, 54, draw_cell_title)
    for look in range(1, 19):
        add(f"album/avatar/unlock/{look}.png", 250, 270, make_unlock(look))
    for n in (1, 4, 8, 9, 13, 14, 15, 16, 17, 18):
        add(f"album/avatar/lock/{n}.png", 250, 270, make_lock(n))
    add("album/deploy.png", 580, 120, make_row(True))
    add("album/undeploy.png", 580, 120, make_row(False))
    add("album/avatar/chara_popup.png", 600, 800, draw_chara_popup)
    add("quotations/popup.png", 620, 980, draw_quotations_popup)
    for look in range(1, 19):
        add(f"avatar/negative_{look:02d}.png", FIG_W, FIG_H, make_figure(look, False))
        add(f"avatar/{look}.png", FIG_W, FIG_H, make_figure(look, True))
    add("ads/ads.png", 200, 220, draw_ads_frame)
    add("ads/popup.jpg", 620, 680, draw_ads_popup)
    add("ads/close.png", 80, 80, draw_ads_close)
    add("background/networkError.png", 300, 220, draw_network_error)
    add("Btn/retryConnectBtn.png", 497, 96, draw_retry)
    add("Default@2x.png", 640, 960, make_launch(960))
    add("Default-568h@2x.png", 640, 1136, make_launch(1136))
    # The home screen's icons, at the sizes phones ask for.
    for size in (180, 192, 512):
        add(f"icon/{size}.png", size, size, make_icon(False))
    add("icon/maskable-512.png", 512, 512, make_icon(True))
    add("review.jpg", 600, 820, draw_review)
    house.pictures(add)
    return P


def render(path):
    """Draws one picture and returns its surface."""
    w, h, fn = pictures()[path]
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    ctx = cairo.Context(s)
    fn(ctx, w, h)
    s.flush()
    return s
