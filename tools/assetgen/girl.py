"""The girlfriend, drawn from parameters: one character in eighteen looks.

Looks 1..12 are one ladder: `glow` runs from 0 (gloomy) to 1 (bright) and drives
colour, posture, bangs, eyes, mouth, outfit and the little cloud above her head.
Looks 13..18 are six finished types with their own hair, outfit and colours.
The figure is drawn in a FIG_W x FIG_H box; the face sits at FACE.
"""
import math

import cairo

from common import (INK, darker, fill_stroke, heart, hexc, lighter, mix, muted,
                    sparkle, star, cloud, Rng)

FIG_W, FIG_H = 440, 800
CX = 220
FACE = (CX, 232)
SKIN = hexc("#fde6da")
SKIN_SHADE = hexc("#f3c9bb")


def look_params(look):
    """Everything that changes between looks."""
    look = max(1, min(18, int(look)))
    if look <= 12:
        glow = (look - 1) / 11.0
        gloom = 1.0 - glow
        p = dict(
            look=look, glow=glow, gloom=gloom,
            hair=mix(hexc("#4a4f63"), hexc("#6b4f46"), glow), hair_style="long",
            eye=mix(hexc("#5a6070"), hexc("#b0675a"), glow),
            bangs=62 - 92 * min(1.0, glow * 1.5),           # bang tips below the face centre
            open=0.42 + 0.58 * min(1.0, glow * 1.3),
            brow=1.0 - glow,                                  # worried brows
            mouth=-1.0 + 2.2 * glow,                          # -1 frown .. 1 smile
            blush=0.05 + 0.5 * glow,
            slump=gloom,
            messy=max(0.0, 1.0 - glow * 2.2),
            # Each step shows at phone size: the rain stops at 3, the cloud is
            # gone at 6, a headband comes at 10, lighter hair at 11.
            cloud=max(0.0, 1.0 - glow * 1.8) if look < 6 else 0.0, rain=look <= 2,
            sparkles=max(0, look - 9),
            clip=look >= 5, ribbon=look >= 8, earring=look >= 10, flower=look >= 12,
            curls=look >= 10, swept=look >= 11,
        )
        if look >= 10:
            p["headband"] = muted(hexc("#f7a8c0"), gloom)
        if look >= 11:
            p["hair"] = mix(p["hair"], hexc("#a8704c"), 0.45)   # warm chestnut
        if look <= 4:
            blue = hexc("#9aa5bd") if look <= 2 else hexc("#a8c2ea")
            p.update(outfit="hoodie", top=muted(blue, gloom * 0.9 + 0.1 if look <= 2 else gloom * 0.55),
                     accent=muted(hexc("#c7cfe0"), gloom), skirt=muted(hexc("#6d7590"), gloom),
                     legs=muted(hexc("#5d6276"), gloom))
        elif look <= 8:
            pink = hexc("#f3c7c9") if look == 5 else hexc("#f7b3c4")
            p.update(outfit="cardigan", top=muted(pink, gloom * (1.0 if look == 5 else 0.6)),
                     accent=muted(hexc("#fff8f0"), gloom), skirt=muted(hexc("#7f8fb5"), gloom),
                     legs=muted(hexc("#f6ede6"), gloom * 0.5))
        else:
            p.update(outfit="blouse", top=hexc("#fffaf6"), accent=muted(hexc("#f28ca6"), gloom),
                     skirt=muted(hexc("#f4a9b8"), gloom), legs=hexc("#fff6f0"))
        p["ribbon_c"] = muted(hexc("#f07f9c"), gloom)
        return p
    base = dict(look=look, glow=1.0, gloom=0.0, bangs=-30, open=1.0, brow=0.0, mouth=1.0,
                blush=0.6, slump=0.0, messy=0.0, cloud=0.0, sparkles=4,
                clip=False, ribbon=False, earring=False, flower=False, glasses=False,
                legs=hexc("#fff6f0"), ribbon_c=hexc("#f07f9c"))
    types = {
        # 13: graceful young lady
        13: dict(hair=hexc("#2f3457"), hair_style="long", eye=hexc("#4a6fb0"), outfit="dress",
                 top=hexc("#ffffff"), accent=hexc("#33407a"), skirt=hexc("#ffffff"),
                 ribbon=True, ribbon_c=hexc("#33407a"), mouth=0.7, headband=hexc("#33407a")),
        # 14: sporty and cheerful
        14: dict(hair=hexc("#c9723d"), hair_style="ponytail", eye=hexc("#3f9a7a"), outfit="jacket",
                 top=hexc("#86d6c0"), accent=hexc("#ffffff"), skirt=hexc("#37536e"),
                 mouth=1.4, legs=hexc("#fde6da"), bangs=-36),
        # 15: fluffy and sweet
        15: dict(hair=hexc("#f4a7c0"), hair_style="twintails", eye=hexc("#d4628e"), outfit="frill",
                 top=hexc("#ffe3ee"), accent=hexc("#ffffff"), skirt=hexc("#ffc2d8"),
                 ribbon=True, ribbon_c=hexc("#ff8fb6"), blush=0.85, mouth=1.2),
        # 16: cool bookworm
        16: dict(hair=hexc("#8e7fc4"), hair_style="bob", eye=hexc("#5b4f9a"), outfit="sailor",
                 top=hexc("#fbfbff"), accent=hexc("#2f3a6b"), skirt=hexc("#2f3a6b"),
                 ribbon=True, ribbon_c=hexc("#d9455f"), glasses=True, mouth=0.45, blush=0.35),
        # 17: bright gyaru
        17: dict(hair=hexc("#f2cf73"), hair_style="sidetail", eye=hexc("#c4663a"), outfit="offshoulder",
                 top=hexc("#ff9a8a"), accent=hexc("#fff1c9"), skirt=hexc("#8fc9f0"),
                 earring=True, mouth=1.5, blush=0.5),
        # 18: traditional beauty
        18: dict(hair=hexc("#26222e"), hair_style="bun", eye=hexc("#8a3f4f"), outfit="kimono",
                 top=hexc("#f7b8c8"), accent=hexc("#b8334f"), skirt=hexc("#f7b8c8"),
                 flower=True, mouth=0.8, blush=0.55, legs=hexc("#ffffff")),
    }
    base.update(types[look])
    return base


# ---------------------------------------------------------------- pieces

def _line_col(c):
    return darker(mix(c, INK, 0.35), 0.25)


def _back_hair(ctx, p, hx, hy):
    c = p["hair"]
    style = p["hair_style"]
    ln = _line_col(c)
    ctx.save()
    grad = cairo.LinearGradient(0, hy - 140, 0, hy + 420)
    grad.add_color_stop_rgb(0, *lighter(c, 0.12))
    grad.add_color_stop_rgb(1, *darker(c, 0.12))
    if style == "long":
        ctx.move_to(hx - 118, hy - 20)
        ctx.curve_to(hx - 150, hy + 120, hx - 150, hy + 250, hx - 135, hy + 330)
        # wavy hem: neat when bright, ragged when gloomy
        n = 7
        rng = Rng(p["look"] * 7 + 1)
        if p.get("curls"):  # soft curled ends on the brightest looks of the ladder
            for i in range(n):
                x0 = hx - 135 + 270 * i / n
                x1 = hx - 135 + 270 * (i + 1) / n
                ctx.curve_to(x0 + 4, hy + 362, x1 - 4, hy + 362, x1, hy + 330)
        else:
            for i in range(n + 1):
                x = hx - 135 + 270 * i / n
                y = hy + 330 + (18 if i % 2 else 0) * (0.4 + p["messy"]) + rng.uniform(-6, 6) * p["messy"]
                ctx.line_to(x, y)
        ctx.curve_to(hx + 150, hy + 250, hx + 150, hy + 120, hx + 118, hy - 20)
        ctx.close_path()
    elif style == "bob":
        ctx.move_to(hx - 122, hy - 20)
        ctx.curve_to(hx - 140, hy + 60, hx - 135, hy + 110, hx - 115, hy + 135)
        ctx.line_to(hx + 115, hy + 135)
        ctx.curve_to(hx + 135, hy + 110, hx + 140, hy + 60, hx + 122, hy - 20)
        ctx.close_path()
    elif style == "bun":
        ctx.arc(hx + 70, hy - 120, 52, 0, 2 * math.pi)
        ctx.new_sub_path()
        ctx.move_to(hx - 118, hy - 20)
        ctx.curve_to(hx - 132, hy + 60, hx - 120, hy + 110, hx - 95, hy + 120)
        ctx.line_to(hx + 95, hy + 120)
        ctx.curve_to(hx + 120, hy + 110, hx + 132, hy + 60, hx + 118, hy - 20)
        ctx.close_path()
    else:  # ponytail, twintails, sidetail: short back, tails drawn separately
        ctx.move_to(hx - 118, hy - 20)
        ctx.curve_to(hx - 128, hy + 50, hx - 118, hy + 95, hx - 100, hy + 110)
        ctx.line_to(hx + 100, hy + 110)
        ctx.curve_to(hx + 118, hy + 95, hx + 128, hy + 50, hx + 118, hy - 20)
        ctx.close_path()
    ctx.set_source(grad)
    ctx.fill_preserve()
    ctx.set_source_rgb(*ln)
    ctx.set_line_width(3)
    ctx.stroke()
    # tails
    if style in ("ponytail", "twintails", "sidetail"):
        sides = {"ponytail": [(0, -1)], "twintails": [(-1, 0), (1, 0)], "sidetail": [(1, 0)]}[style]
        for sx, up in sides:
            if style == "ponytail":
                bx, by = hx + 40, hy - 95
                ctx.move_to(bx, by)
                ctx.curve_to(bx + 120, by - 30, bx + 160, by + 120, bx + 110, by + 300)
                ctx.curve_to(bx + 95, by + 210, bx + 60, by + 120, bx - 5, by + 30)
                ctx.close_path()
            else:
                bx, by = hx + sx * 118, hy - 55
                ctx.move_to(bx, by - 10)
                ctx.curve_to(bx + sx * 95, by + 10, bx + sx * 110, by + 200, bx + sx * 55, by + 340)
                ctx.curve_to(bx + sx * 70, by + 250, bx + sx * 30, by + 160, bx - sx * 10, by + 60)
                ctx.close_path()
            ctx.set_source(grad)
            ctx.fill_preserve()
            ctx.set_source_rgb(*ln)
            ctx.set_line_width(3)
            ctx.stroke()
            # hair tie
            ctx.arc(bx + (12 if style == "ponytail" else 0), by + (0 if style == "ponytail" else 8), 13, 0, 2 * math.pi)
            fill_stroke(ctx, p["ribbon_c"], _line_col(p["ribbon_c"]), 2.5)
    ctx.restore()


def _hair_top(ctx, p, hx, hy):
    """Crown of the head over the face, then the bangs."""
    c = p["hair"]
    ln = _line_col(c)
    grad = cairo.LinearGradient(0, hy - 150, 0, hy + 40)
    grad.add_color_stop_rgb(0, *lighter(c, 0.18))
    grad.add_color_stop_rgb(1, *c)
    # crown
    ctx.move_to(hx - 124, hy + 10)
    ctx.curve_to(hx - 135, hy - 110, hx - 60, hy - 148, hx, hy - 148)
    ctx.curve_to(hx + 60, hy - 148, hx + 135, hy - 110, hx + 124, hy + 10)
    ctx.curve_to(hx + 115, hy - 40, hx + 80, hy - 75, hx, hy - 78)
    ctx.curve_to(hx - 80, hy - 75, hx - 115, hy - 40, hx - 124, hy + 10)
    ctx.close_path()
    ctx.set_source(grad)
    ctx.fill_preserve()
    ctx.set_source_rgb(*ln)
    ctx.set_line_width(3)
    ctx.stroke()
    # bangs: a fan of pointed locks; tips at p["bangs"] (figure y)
    tip_y = hy + p["bangs"]
    rng = Rng(p["look"] * 13 + 5)
    n = 7 if p["hair_style"] != "bob" else 8
    left, right = hx - 112, hx + 112
    top = hy - 100
    tips = []
    for i in range(n):
        xm = left + (right - left) * (i + 0.5) / n + rng.uniform(-6, 6) * p["messy"]
        side = abs((xm - hx) / 112)
        ty = tip_y - 34 * side ** 2 + rng.uniform(-12, 12) * p["messy"]
        if p.get("swept"):  # side-swept fringe, longer on her left
            ty += (n / 2 - i) * 7 - 6
        if p["look"] == 16:
            ty = tip_y - 8                       # straight-cut bob fringe
        tips.append((xm, ty))
    ctx.move_to(left - 8, hy + 30)
    ctx.line_to(left - 4, max(tips[0][1] - 40, hy - 50))
    for i, (xm, ty) in enumerate(tips):
        ctx.curve_to(xm - 4, ty - 14, xm - 2, ty - 4, xm, ty)
        if i + 1 < n:
            nx, nty = tips[i + 1]
            vx = (xm + nx) / 2
            vy = min(ty, nty) - 26 - 8 * abs((vx - hx) / 112)
            ctx.curve_to(xm + 6, ty - 18, vx - 6, vy + 4, vx, vy)
        else:
            end_y = max(ty - 40, hy - 50)
            ctx.curve_to(xm + 6, ty - 18, right, end_y + 10, right + 6, end_y)
    ctx.line_to(right + 8, hy + 30)
    ctx.curve_to(right + 10, top, hx + 40, top - 50, hx, top - 50)
    ctx.curve_to(hx - 40, top - 50, left - 10, top, left - 8, hy + 30)
    ctx.close_path()
    ctx.set_source(grad)
    ctx.fill_preserve()
    ctx.set_source_rgb(*ln)
    ctx.set_line_width(3)
    ctx.stroke()
    # side locks framing the face
    for sx in (-1, 1):
        length = 150 if p["hair_style"] in ("long", "twintails", "sidetail") else 95
        ctx.move_to(hx + sx * 112, hy - 30)
        ctx.curve_to(hx + sx * 128, hy + 40, hx + sx * 122, hy + length - 40, hx + sx * 102, hy + length)
        ctx.curve_to(hx + sx * 104, hy + length - 60, hx + sx * 96, hy + 20, hx + sx * 90, hy - 10)
        ctx.close_path()
        ctx.set_source(grad)
        ctx.fill_preserve()
        ctx.set_source_rgb(*ln)
        ctx.stroke()
    # shine band, brighter as she brightens
    ctx.save()
    ctx.set_source_rgba(1, 1, 1, 0.12 + 0.28 * p["glow"])
    ctx.set_line_width(7)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    for dx in (-55, -20, 25, 60):
        ctx.move_to(hx + dx - 10, hy - 112 + abs(dx) * 0.25)
        ctx.line_to(hx + dx + 8, hy - 104 + abs(dx) * 0.25)
        ctx.stroke()
    ctx.restore()
    # stray strands on a gloomy day
    if p["messy"] > 0:
        ctx.set_source_rgba(*ln, 0.8)
        ctx.set_line_width(2.2)
        for i in range(int(2 + 5 * p["messy"])):
            x = hx + rng.uniform(-110, 110)
            y = hy - 120 + rng.uniform(-10, 20)
            ctx.move_to(x, y)
            ctx.curve_to(x + rng.uniform(-12, 12), y - 16, x + rng.uniform(-18, 18), y - 22, x + rng.uniform(-26, 26), y - 14)
            ctx.stroke()


def _eye(ctx, p, ex, ey, side):
    op = p["open"]
    h = 27 * op
    w = 30
    ln = darker(p["hair"], 0.45)
    # white
    ctx.save()
    ctx.move_to(ex - w, ey)
    ctx.curve_to(ex - w * 0.6, ey - h * 1.25, ex + w * 0.6, ey - h * 1.25, ex + w, ey - 2)
    ctx.curve_to(ex + w * 0.6, ey + 20 * max(op, 0.5), ex - w * 0.6, ey + 20 * max(op, 0.5), ex - w, ey)
    ctx.close_path()
    ctx.set_source_rgb(1, 1, 1)
    ctx.fill_preserve()
    ctx.clip()
    # iris
    iy = ey + 2 - h * 0.15
    g = cairo.LinearGradient(0, iy - 26, 0, iy + 26)
    g.add_color_stop_rgb(0, *darker(p["eye"], 0.35))
    g.add_color_stop_rgb(1, *lighter(p["eye"], 0.35 * (0.3 + p["glow"])))
    ctx.save()
    ctx.translate(ex + side * 2, iy)
    ctx.scale(1, 1.3)
    ctx.arc(0, 0, 19, 0, 2 * math.pi)
    ctx.restore()
    ctx.set_source(g)
    ctx.fill()
    ctx.save()
    ctx.translate(ex + side * 2, iy + 2)
    ctx.scale(1, 1.3)
    ctx.arc(0, 0, 8.5, 0, 2 * math.pi)
    ctx.restore()
    ctx.set_source_rgb(*darker(p["eye"], 0.6))
    ctx.fill()
    # highlights: none on the gloomiest days, sparkling on the bright ones
    if p["glow"] > 0.15:
        a = min(1.0, (p["glow"] - 0.1) * 1.4)
        ctx.arc(ex + side * 2 - 7, iy - 12, 6.5, 0, 2 * math.pi)
        ctx.set_source_rgba(1, 1, 1, a)
        ctx.fill()
        ctx.arc(ex + side * 2 + 8, iy + 10, 3.2, 0, 2 * math.pi)
        ctx.set_source_rgba(1, 1, 1, a * 0.8)
        ctx.fill()
    # heavy lid shadow when sleepy and sad
    ctx.set_source_rgba(*SKIN_SHADE, 0.55 * p["gloom"])
    ctx.rectangle(ex - w - 2, ey - 40, 2 * w + 4, 40 - h * 0.55)
    ctx.fill()
    ctx.restore()
    # upper lash line
    ctx.move_to(ex - w - 3, ey + 2)
    ctx.curve_to(ex - w * 0.6, ey - h * 1.25 - 2, ex + w * 0.6, ey - h * 1.25 - 2, ex + w + 4, ey - 4)
    ctx.set_source_rgb(*ln)
    ctx.set_line_width(5.5)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.stroke()
    if p["glow"] > 0.5:  # a flick of lashes at the outer corner
        ox = ex + side * (w + 2)
        ctx.move_to(ox, ey - 3)
        ctx.line_to(ox + side * 9, ey - 12)
        ctx.set_line_width(3.5)
        ctx.stroke()
    # lower line
    ctx.move_to(ex - w * 0.55, ey + 18 * max(op, 0.5))
    ctx.curve_to(ex - w * 0.2, ey + 22 * max(op, 0.5), ex + w * 0.2, ey + 22 * max(op, 0.5), ex + w * 0.55, ey + 18 * max(op, 0.5))
    ctx.set_line_width(2)
    ctx.stroke()
    # tired rings under the eyes
    if p["gloom"] > 0.3:
        ctx.move_to(ex - w * 0.6, ey + 28)
        ctx.curve_to(ex - w * 0.2, ey + 34, ex + w * 0.2, ey + 34, ex + w * 0.6, ey + 28)
        ctx.set_source_rgba(0.55, 0.5, 0.65, 0.45 * p["gloom"])
        ctx.set_line_width(3)
        ctx.stroke()


def _face(ctx, p, hx, hy, smile):
    # ears
    for sx in (-1, 1):
        ctx.save()
        ctx.translate(hx + sx * 104, hy + 30)
        ctx.scale(0.55, 1)
        ctx.arc(0, 0, 24, 0, 2 * math.pi)
        ctx.restore()
        fill_stroke(ctx, SKIN, SKIN_SHADE, 2.5)
    # face: wide cheeks, soft chin
    ctx.move_to(hx - 106, hy - 40)
    ctx.curve_to(hx - 110, hy + 40, hx - 85, hy + 100, hx, hy + 118)
    ctx.curve_to(hx + 85, hy + 100, hx + 110, hy + 40, hx + 106, hy - 40)
    ctx.curve_to(hx + 100, hy - 100, hx - 100, hy - 100, hx - 106, hy - 40)
    ctx.close_path()
    g = cairo.RadialGradient(hx, hy, 20, hx, hy + 20, 140)
    g.add_color_stop_rgb(0, *lighter(SKIN, 0.3))
    g.add_color_stop_rgb(1, *SKIN)
    ctx.set_source(g)
    ctx.fill_preserve()
    ctx.set_source_rgb(*SKIN_SHADE)
    ctx.set_line_width(3)
    ctx.stroke()
    # blush
    b = min(1.0, p["blush"] + (0.25 if smile else 0))
    for sx in (-1, 1):
        ctx.save()
        ctx.translate(hx + sx * 62, hy + 58)
        ctx.scale(1.5, 0.8)
        rg = cairo.RadialGradient(0, 0, 2, 0, 0, 20)
        rg.add_color_stop_rgba(0, 1.0, 0.55, 0.62, 0.65 * b)
        rg.add_color_stop_rgba(1, 1.0, 0.55, 0.62, 0)
        ctx.arc(0, 0, 20, 0, 2 * math.pi)
        ctx.set_source(rg)
        ctx.fill()
        ctx.restore()
        if b > 0.5:
            ctx.set_source_rgba(1, 0.45, 0.55, 0.5)
            ctx.set_line_width(2)
            for k in range(3):
                x = hx + sx * 52 + k * 9
                ctx.move_to(x, hy + 60)
                ctx.line_to(x - 5, hy + 68)
                ctx.stroke()
    # eyes
    ey = hy + 18
    open_ = p["open"]
    if smile and p["glow"] > 0.2:
        p = dict(p, open=min(1.0, open_ + 0.1))
    for sx in (-1, 1):
        _eye(ctx, p, hx + sx * 48, ey, sx)
    # brows: worried (inner end up) on gloomy days
    ln = darker(p["hair"], 0.3)
    ctx.set_source_rgb(*ln)
    ctx.set_line_width(4)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    wr = p["brow"] if not smile else p["brow"] * 0.5
    for sx in (-1, 1):
        inner = (hx + sx * 22, ey - 42 - 10 * wr)
        outer = (hx + sx * 72, ey - 40 + 6 * wr)
        ctx.move_to(*inner)
        ctx.curve_to(inner[0] + sx * 18, inner[1] - 6, outer[0] - sx * 18, outer[1] - 8, *outer)
        ctx.stroke()
    # nose
    ctx.set_source_rgba(*SKIN_SHADE, 1)
    ctx.set_line_width(2.5)
    ctx.move_to(hx + 2, hy + 52)
    ctx.line_to(hx - 2, hy + 58)
    ctx.stroke()
    # mouth
    m = p["mouth"] + (0.9 if smile else 0)
    mx, my = hx, hy + 82
    ctx.set_source_rgb(*darker(hexc("#d9707f"), 0.2))
    ctx.set_line_width(3.2)
    if m > 1.1:  # open smile
        wdt = 18 + 4 * min(m - 1.1, 1)
        ctx.move_to(mx - wdt, my - 4)
        ctx.curve_to(mx - wdt * 0.6, my + 20, mx + wdt * 0.6, my + 20, mx + wdt, my - 4)
        ctx.close_path()
        fill_stroke(ctx, hexc("#e8707e"), darker(hexc("#d9707f"), 0.25), 2.8)
        ctx.move_to(mx - wdt * 0.5, my + 9)
        ctx.curve_to(mx - 4, my + 5, mx + 4, my + 5, mx + wdt * 0.5, my + 9)
        ctx.curve_to(mx + 4, my + 13, mx - 4, my + 13, mx - wdt * 0.5, my + 9)
        ctx.set_source_rgb(*hexc("#ffaab4"))
        ctx.fill()
    else:
        curve = max(-1.0, min(1.1, m)) * 7
        wdt = 11 + 3 * max(0, m)
        ctx.move_to(mx - wdt, my + 2)
        ctx.curve_to(mx - wdt * 0.4, my + 2 + curve, mx + wdt * 0.4, my + 2 + curve, mx + wdt, my + 2)
        ctx.stroke()


def _glasses(ctx, hx, hy):
    ctx.set_source_rgb(*hexc("#4d4470"))
    ctx.set_line_width(4)
    for sx in (-1, 1):
        ctx.new_sub_path()
        ctx.arc(hx + sx * 48, hy + 20, 34, 0, 2 * math.pi)
        ctx.stroke()
    ctx.move_to(hx - 14, hy + 14)
    ctx.curve_to(hx - 5, hy + 8, hx + 5, hy + 8, hx + 14, hy + 14)
    ctx.stroke()
    ctx.set_source_rgba(1, 1, 1, 0.5)
    ctx.set_line_width(4)
    for sx in (-1, 1):
        ctx.move_to(hx + sx * 48 - 18, hy + 2)
        ctx.line_to(hx + sx * 48 - 6, hy - 8)
        ctx.stroke()


def _body(ctx, p):
    """Torso, arms, skirt and legs. Shoulders sag and the chest caves on gloomy looks."""
    s = p["slump"]
    top, accent, skirt = p["top"], p["accent"], p["skirt"]
    tl = _line_col(top)
    sy = 372 + 10 * s           # shoulder line
    half_sh = 96 - 10 * s
    waist_y, waist = 560, 66
    style = p["outfit"]
    # legs
    for sx in (-1, 1):
        ctx.move_to(CX + sx * 18, 640)
        ctx.line_to(CX + sx * 20 + sx * 8 * s, 765)
        ctx.line_to(CX + sx * 50 + sx * 8 * s, 765)
        ctx.line_to(CX + sx * 58, 640)
        ctx.close_path()
        fill_stroke(ctx, p["legs"], _line_col(p["legs"]), 2.5)
        # shoes
        shoe = muted(hexc("#8a5a5a"), p["gloom"]) if p["look"] != 14 else hexc("#ffffff")
        ctx.save()
        ctx.translate(CX + sx * 36 + sx * 8 * s, 770)
        ctx.scale(1.4, 0.75)
        ctx.arc(0, 0, 22, 0, 2 * math.pi)
        ctx.restore()
        fill_stroke(ctx, shoe, _line_col(shoe), 2.5)
    # skirt
    hem_y = 660 if style not in ("kimono", "dress", "frill") else 700
    if style == "kimono":
        hem_y = 735
    hem = 124 if style != "kimono" else 96
    ctx.move_to(CX - waist - 4, waist_y - 10)
    ctx.curve_to(CX - waist - 30, waist_y + 50, CX - hem, hem_y - 40, CX - hem, hem_y)
    n = 8
    for i in range(n + 1):
        ctx.line_to(CX - hem + 2 * hem * i / n, hem_y + (8 if i % 2 else 0))
    ctx.curve_to(CX + hem, hem_y - 40, CX + waist + 30, waist_y + 50, CX + waist + 4, waist_y - 10)
    ctx.close_path()
    ctx.set_source(_shade_grad(skirt, waist_y, hem_y))
    ctx.fill_preserve()
    ctx.set_source_rgb(*_line_col(skirt))
    ctx.set_line_width(3)
    ctx.stroke()
    # pleats
    ctx.set_source_rgba(*_line_col(skirt), 0.45)
    ctx.set_line_width(2)
    for i in range(1, 6):
        x0 = CX - waist + 2 * waist * i / 6
        x1 = CX - hem + 2 * hem * i / 6
        ctx.move_to(x0, waist_y + 10)
        ctx.line_to(x1, hem_y - 2)
        ctx.stroke()
    if style == "frill":
        ctx.set_source_rgb(1, 1, 1)
        for i in range(12):
            x = CX - hem + 2 * hem * (i + 0.5) / 12
            ctx.arc(x, hem_y + 4, 11, 0, math.pi)
            ctx.fill()
    # torso
    ctx.move_to(CX - half_sh, sy + 20)
    ctx.curve_to(CX - half_sh + 5, sy - 8, CX - 40, sy - 14, CX, sy - 14)
    ctx.curve_to(CX + 40, sy - 14, CX + half_sh - 5, sy - 8, CX + half_sh, sy + 20)
    ctx.curve_to(CX + half_sh - 8, sy + 90, CX + waist + 4, waist_y - 60, CX + waist + 6, waist_y)
    ctx.line_to(CX - waist - 6, waist_y)
    ctx.curve_to(CX - waist - 4, waist_y - 60, CX - half_sh + 8, sy + 90, CX - half_sh, sy + 20)
    ctx.close_path()
    ctx.set_source(_shade_grad(top, sy - 14, waist_y))
    ctx.fill_preserve()
    ctx.set_source_rgb(*tl)
    ctx.set_line_width(3)
    ctx.stroke()
    # outfit details
    if style == "hoodie":
        ctx.move_to(CX - 70, sy - 6)
        ctx.curve_to(CX - 60, sy + 40, CX + 60, sy + 40, CX + 70, sy - 6)
        ctx.set_line_width(10)
        ctx.set_source_rgb(*accent)
        ctx.stroke()
        ctx.set_line_width(2.5)
        ctx.set_source_rgb(*tl)
        for sx in (-1, 1):  # drawstrings
            ctx.move_to(CX + sx * 22, sy + 28)
            ctx.line_to(CX + sx * 26, sy + 100)
            ctx.stroke()
        rounded_pocket(ctx, CX - 62, 470, 124, 60, tl, accent)
    elif style == "cardigan":
        ctx.move_to(CX - 40, sy - 12)
        ctx.line_to(CX, sy + 45)
        ctx.line_to(CX + 40, sy - 12)
        ctx.close_path()
        fill_stroke(ctx, accent, _line_col(accent), 2.5)
        ctx.move_to(CX, sy + 45)
        ctx.line_to(CX, waist_y)
        ctx.set_source_rgb(*tl)
        ctx.set_line_width(2.5)
        ctx.stroke()
        for k in range(3):
            ctx.arc(CX + 10, sy + 70 + k * 40, 5, 0, 2 * math.pi)
            fill_stroke(ctx, lighter(top, 0.5), tl, 2)
    elif style in ("blouse", "dress", "frill"):
        for sx in (-1, 1):
            ctx.move_to(CX, sy - 6)
            ctx.curve_to(CX + sx * 30, sy - 10, CX + sx * 52, sy + 2, CX + sx * 50, sy + 22)
            ctx.curve_to(CX + sx * 30, sy + 26, CX + sx * 10, sy + 16, CX, sy - 6)
            fill_stroke(ctx, lighter(accent, 0.6) if style != "blouse" else (1, 1, 1), tl, 2.5)
        if style == "dress":
            ctx.rectangle(CX - waist - 4, waist_y - 22, 2 * waist + 8, 22)
            fill_stroke(ctx, accent, _line_col(accent), 2)
        if style == "frill":
            ctx.set_source_rgba(1, 1, 1, 0.9)
            for k in range(4):
                heart(ctx, CX, sy + 55 + k * 35, 6)
                ctx.fill()
    elif style == "jacket":
        ctx.move_to(CX, sy - 10)
        ctx.line_to(CX, waist_y)
        ctx.set_line_width(4)
        ctx.set_source_rgb(*tl)
        ctx.stroke()
        for sx in (-1, 1):
            ctx.move_to(CX + sx * 8, sy - 12)
            ctx.line_to(CX + sx * 34, sy + 30)
            ctx.line_to(CX + sx * 48, sy - 8)
            ctx.close_path()
            fill_stroke(ctx, accent, tl, 2.5)
            ctx.move_to(CX + sx * (half_sh - 14), sy + 30)
            ctx.line_to(CX + sx * (waist + 2), waist_y - 5)
            ctx.set_line_width(8)
            ctx.set_source_rgb(*accent)
            ctx.stroke()
    elif style == "sailor":
        ctx.move_to(CX - half_sh + 6, sy + 8)
        ctx.line_to(CX, sy + 110)
        ctx.line_to(CX + half_sh - 6, sy + 8)
        ctx.curve_to(CX + 40, sy - 16, CX - 40, sy - 16, CX - half_sh + 6, sy + 8)
        fill_stroke(ctx, accent, _line_col(accent), 2.5)
        ctx.move_to(CX - 34, sy + 6)
        ctx.line_to(CX, sy + 70)
        ctx.line_to(CX + 34, sy + 6)
        ctx.close_path()
        fill_stroke(ctx, top, tl, 2)
        ctx.set_source_rgb(1, 1, 1)
        ctx.set_line_width(2.5)
        ctx.move_to(CX - half_sh + 20, sy + 14)
        ctx.line_to(CX, sy + 96)
        ctx.line_to(CX + half_sh - 20, sy + 14)
        ctx.stroke()
    elif style == "offshoulder":
        ctx.move_to(CX - half_sh - 4, sy + 24)
        ctx.curve_to(CX - 40, sy + 44, CX + 40, sy + 44, CX + half_sh + 4, sy + 24)
        ctx.line_to(CX + half_sh, sy + 8)
        ctx.curve_to(CX + 40, sy - 2, CX - 40, sy - 2, CX - half_sh, sy + 8)
        ctx.close_path()
        fill_stroke(ctx, SKIN, SKIN_SHADE, 2.5)
        ctx.move_to(CX - half_sh - 4, sy + 24)
        ctx.curve_to(CX - 40, sy + 44, CX + 40, sy + 44, CX + half_sh + 4, sy + 24)
        ctx.set_source_rgb(*accent)
        ctx.set_line_width(9)
        ctx.stroke()
        star(ctx, CX, sy + 110, 20)
        fill_stroke(ctx, accent, tl, 2)
    elif style == "kimono":
        for sx in (-1, 1):
            ctx.move_to(CX + sx * 48, sy - 10)
            ctx.line_to(CX - sx * 10, sy + 120)
            ctx.set_source_rgb(1, 1, 1)
            ctx.set_line_width(10)
            ctx.stroke()
        ctx.rectangle(CX - waist - 6, waist_y - 62, 2 * waist + 12, 52)
        fill_stroke(ctx, accent, _line_col(accent), 2.5)
        ctx.rectangle(CX - waist - 6, waist_y - 40, 2 * waist + 12, 6)
        ctx.set_source_rgb(*hexc("#f5d27a"))
        ctx.fill()
        rng = Rng(18)
        ctx.set_source_rgba(1, 1, 1, 0.8)
        for _ in range(9):
            _sakura(ctx, CX + rng.uniform(-100, 100), rng.uniform(590, 720), 9)
    # arms: hanging and hugging herself when gloomy, hands together when bright
    sleeve = top if style not in ("offshoulder", "kimono") else (SKIN if style == "offshoulder" else top)
    for sx in (-1, 1):
        shx = CX + sx * (half_sh - 6)
        hand_x = CX + sx * (74 - 44 * p["glow"])
        hand_y = 560 - 20 * p["glow"]
        ctx.move_to(shx - sx * 4, sy + 6)
        ctx.curve_to(shx + sx * 32, sy + 60, shx + sx * 26, hand_y - 80, hand_x + sx * 14, hand_y - 6)
        ctx.line_to(hand_x - sx * 14, hand_y - 14)
        ctx.curve_to(shx - sx * 4, hand_y - 90, shx - sx * 16, sy + 70, shx - sx * 22, sy + 30)
        ctx.close_path()
        ctx.set_source(_shade_grad(sleeve, sy, hand_y))
        ctx.fill_preserve()
        ctx.set_source_rgb(*_line_col(sleeve))
        ctx.set_line_width(3)
        ctx.stroke()
        # hands: hidden in long sleeves on the gloomiest looks
        if p["outfit"] != "hoodie" or p["look"] >= 3:
            ctx.arc(hand_x, hand_y + 2, 15, 0, 2 * math.pi)
            fill_stroke(ctx, SKIN, SKIN_SHADE, 2.5)
        else:
            ctx.arc(hand_x, hand_y - 2, 16, 0, 2 * math.pi)
            fill_stroke(ctx, lighter(sleeve, 0.1), _line_col(sleeve), 2.5)
    if p["look"] == 16:  # a book held in front
        ctx.save()
        ctx.translate(CX, 545)
        ctx.rotate(-0.08)
        ctx.rectangle(-46, -34, 92, 64)
        fill_stroke(ctx, hexc("#7a5b9e"), darker(hexc("#7a5b9e"), 0.4), 3)
        ctx.rectangle(-40, -28, 10, 52)
        ctx.set_source_rgb(*hexc("#f5d27a"))
        ctx.fill()
        ctx.restore()
    # neck
    ctx.move_to(CX - 24, 320)
    ctx.line_to(CX - 22, sy - 8)
    ctx.curve_to(CX - 10, sy + 4, CX + 10, sy + 4, CX + 22, sy - 8)
    ctx.line_to(CX + 24, 320)
    ctx.close_path()
    fill_stroke(ctx, SKIN, SKIN_SHADE, 2.5)
    if p["ribbon"] and style in ("blouse", "dress", "frill", "sailor"):
        _bow(ctx, CX, sy + (4 if style != "sailor" else 60), 26, p["ribbon_c"])
    return sy


def rounded_pocket(ctx, x, y, w, h, line, fill):
    ctx.move_to(x, y)
    ctx.line_to(x + w, y)
    ctx.line_to(x + w - 12, y + h)
    ctx.line_to(x + 12, y + h)
    ctx.close_path()
    fill_stroke(ctx, fill, line, 2.5, alpha=0.6)


def _shade_grad(c, y0, y1):
    g = cairo.LinearGradient(0, y0, 0, y1)
    g.add_color_stop_rgb(0, *lighter(c, 0.15))
    g.add_color_stop_rgb(1, *darker(c, 0.08))
    return g


def _bow(ctx, x, y, s, c):
    ln = darker(c, 0.35)
    for sx in (-1, 1):
        ctx.move_to(x, y)
        ctx.curve_to(x + sx * s * 0.6, y - s * 0.9, x + sx * s * 1.3, y - s * 0.6, x + sx * s * 1.2, y)
        ctx.curve_to(x + sx * s * 1.3, y + s * 0.6, x + sx * s * 0.6, y + s * 0.9, x, y)
        fill_stroke(ctx, c, ln, 2.5)
        ctx.move_to(x - sx * 3, y + 4)
        ctx.line_to(x + sx * s * 0.7, y + s * 1.3)
        ctx.line_to(x + sx * s * 0.35, y + s * 1.35)
        ctx.close_path()
        fill_stroke(ctx, c, ln, 2)
    ctx.arc(x, y, s * 0.28, 0, 2 * math.pi)
    fill_stroke(ctx, lighter(c, 0.2), ln, 2.5)


def _sakura(ctx, x, y, r):
    for k in range(5):
        a = k * 2 * math.pi / 5 - math.pi / 2
        ctx.new_sub_path()
        ctx.arc(x + r * 0.6 * math.cos(a), y + r * 0.6 * math.sin(a), r * 0.5, 0, 2 * math.pi)
    ctx.fill()


def _accessories(ctx, p, hx, hy):
    if p.get("headband") is not None:
        ctx.move_to(hx - 118, hy - 40)
        ctx.curve_to(hx - 100, hy - 140, hx + 100, hy - 140, hx + 118, hy - 40)
        ctx.set_source_rgb(*p["headband"])
        ctx.set_line_width(12)
        ctx.stroke()
        _bow(ctx, hx + 78, hy - 108, 24, p["headband"])
    if p["clip"]:  # a small star clip, then a ribbon as she brightens
        c = muted(hexc("#ffd36e"), p["gloom"])
        star(ctx, hx + 82, hy - 66, 15)
        fill_stroke(ctx, c, darker(c, 0.35), 2.5)
    if p["ribbon"] and p["look"] <= 12:
        _bow(ctx, hx - 86, hy - 86, 22, p["ribbon_c"])
    if p["look"] == 15:
        _bow(ctx, hx - 118, hy - 60, 20, p["ribbon_c"])
        _bow(ctx, hx + 118, hy - 60, 20, p["ribbon_c"])
        heart(ctx, hx + 70, hy - 82, 12)
        fill_stroke(ctx, hexc("#ff8fb6"), darker(hexc("#ff8fb6"), 0.3), 2)
    if p["look"] == 17:
        for k, (dx, dy) in enumerate(((-60, -88), (-40, -96))):
            ctx.rectangle(hx + dx, hy + dy, 22, 7)
            ctx.set_source_rgb(*(hexc("#ff7fa8") if k == 0 else hexc("#7fd0ff")))
            ctx.fill()
    if p["earring"]:
        for sx in (-1, 1):
            star(ctx, hx + sx * 106, hy + 66, 9)
            fill_stroke(ctx, hexc("#ffd36e"), darker(hexc("#ffd36e"), 0.35), 1.5)
    if p["flower"]:
        fx, fy = (hx - 92, hy - 76) if p["look"] != 18 else (hx + 100, hy - 115)
        ctx.set_source_rgb(*(hexc("#ffc4d6") if p["look"] != 18 else hexc("#ffffff")))
        _sakura(ctx, fx, fy, 26)
        ctx.arc(fx, fy, 7, 0, 2 * math.pi)
        ctx.set_source_rgb(*hexc("#f5b342"))
        ctx.fill()
        if p["look"] == 18:  # kanzashi stick and dangles
            ctx.move_to(fx - 10, fy + 10)
            ctx.line_to(fx - 60, fy + 50)
            ctx.set_source_rgb(*hexc("#b8334f"))
            ctx.set_line_width(4)
            ctx.stroke()
            for k in range(3):
                ctx.arc(fx + 12 + k * 10, fy + 30 + k * 14, 4, 0, 2 * math.pi)
                ctx.set_source_rgb(*hexc("#f5d27a"))
                ctx.fill()


def _weather(ctx, p, hx, hy):
    """The little rain cloud of the gloomy looks; sparkles on the bright ones."""
    c = p["cloud"]
    if c > 0:
        cw = 110 + 60 * c
        cx, cy = hx - 95, hy - 185 + 10 * (1 - c)
        ctx.save()
        cloud(ctx, cx + 3, cy + 5, cw)
        ctx.set_source_rgba(0.3, 0.3, 0.4, 0.12)
        ctx.fill()
        cloud(ctx, cx, cy, cw)
        ctx.set_source_rgba(*mix(hexc("#9aa0b4"), hexc("#dfe3ee"), 1 - c), 0.95)
        ctx.fill_preserve()
        ctx.set_source_rgba(*hexc("#7d8399"), 0.9)
        ctx.set_line_width(3)
        ctx.stroke()
        ctx.set_source_rgba(*hexc("#8fb3e0"), 0.8 * c)
        ctx.set_line_width(3.5)
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        for k in range(int(1 + 4 * c) if p.get("rain", False) else 0):
            x = cx - cw * 0.3 + k * cw * 0.16
            ctx.move_to(x, cy + cw * 0.28)
            ctx.line_to(x - 5, cy + cw * 0.28 + 18)
            ctx.stroke()
        ctx.restore()
    rng = Rng(p["look"] * 31)
    for k in range(p["sparkles"]):
        a = rng.uniform(0, 2 * math.pi)
        r = rng.uniform(150, 190)
        sparkle(ctx, hx + r * math.cos(a), hy - 40 + r * 0.8 * math.sin(a), rng.uniform(9, 16),
                (1, 0.95, 0.7), 0.95)


def draw_girl(ctx, look, smile=False):
    """Draws look `look` in the FIG_W x FIG_H box at the current origin."""
    p = look_params(look)
    hx, hy = FACE
    hy += 24 * p["slump"]
    tilt = -0.13 * p["slump"] + (0.05 if p["look"] in (15, 17) else 0)
    # soft shadow at the feet
    ctx.save()
    ctx.translate(CX, 785)
    ctx.scale(1, 0.22)
    g = cairo.RadialGradient(0, 0, 10, 0, 0, 120)
    g.add_color_stop_rgba(0, 0.3, 0.28, 0.4, 0.25)
    g.add_color_stop_rgba(1, 0.3, 0.28, 0.4, 0)
    ctx.arc(0, 0, 120, 0, 2 * math.pi)
    ctx.set_source(g)
    ctx.fill()
    ctx.restore()

    def head_transform():
        ctx.translate(CX, 340)
        ctx.rotate(tilt)
        ctx.translate(-CX, -340)

    ctx.save()
    head_transform()
    _back_hair(ctx, p, hx, hy)
    ctx.restore()
    _body(ctx, p)
    ctx.save()
    head_transform()
    _face(ctx, p, hx, hy, smile)
    if p.get("glasses"):
        _glasses(ctx, hx, hy)
    _hair_top(ctx, p, hx, hy)
    _accessories(ctx, p, hx, hy)
    ctx.restore()
    _weather(ctx, p, hx, hy)
