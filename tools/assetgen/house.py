"""Pictures of the ad pages: our other (fictional) apps' icons, and
the test creatives the simulated ad networks show."""
import math

import cairo

from common import (INK, LILAC, MINT, ROSE, SKY, cloud, fill_stroke, heart, hexc, lighter, panel, rounded,
                    sparkle, star, text, vgrad)

WHITE = (1, 1, 1)

# name, colours (top, bottom), the emblem drawn on the icon
APPS = {
    "bakery": ("ほしぞらベーカリー", hexc("#3d4a7a"), hexc("#f6c98a"), "bread"),
    "post": ("ねこ町ポスト", hexc("#f7b7a3"), hexc("#fde8d3"), "cat"),
    "cafe": ("あまやどりカフェ", hexc("#9fb7d9"), hexc("#e4dcf0"), "cup"),
}


def emblem(ctx, kind, cx, cy, s):
    if kind == "bread":
        rounded(ctx, cx - s * 0.55, cy - s * 0.25, s * 1.1, s * 0.65, s * 0.3)
        fill_stroke(ctx, hexc("#e9a65a"), hexc("#8a5a2b"), s * 0.05)
        for k in (-1, 0, 1):
            ctx.move_to(cx + k * s * 0.25 - s * 0.08, cy - s * 0.12)
            ctx.line_to(cx + k * s * 0.25 + s * 0.08, cy + s * 0.18)
        ctx.set_source_rgb(*hexc("#fbe2b6"))
        ctx.set_line_width(s * 0.06)
        ctx.stroke()
        star(ctx, cx + s * 0.45, cy - s * 0.5, s * 0.18)
        fill_stroke(ctx, hexc("#ffe28a"))
    elif kind == "cat":
        rounded(ctx, cx - s * 0.6, cy - s * 0.15, s * 1.2, s * 0.75, s * 0.08)
        fill_stroke(ctx, WHITE, hexc("#c0705c"), s * 0.05)
        ctx.move_to(cx - s * 0.6, cy - s * 0.15)
        ctx.line_to(cx, cy + s * 0.28)
        ctx.line_to(cx + s * 0.6, cy - s * 0.15)
        ctx.set_source_rgb(*hexc("#c0705c"))
        ctx.set_line_width(s * 0.05)
        ctx.stroke()
        for side in (-1, 1):
            ctx.move_to(cx + side * s * 0.32, cy - s * 0.15)
            ctx.line_to(cx + side * s * 0.42, cy - s * 0.5)
            ctx.line_to(cx + side * s * 0.12, cy - s * 0.3)
            ctx.close_path()
            fill_stroke(ctx, hexc("#f3a07f"), hexc("#c0705c"), s * 0.04)
        heart(ctx, cx, cy + s * 0.32, s * 0.12)
        fill_stroke(ctx, ROSE)
    else:
        ctx.move_to(cx - s * 0.45, cy - s * 0.15)
        ctx.line_to(cx + s * 0.35, cy - s * 0.15)
        ctx.curve_to(cx + s * 0.35, cy + s * 0.45, cx - s * 0.45, cy + s * 0.45, cx - s * 0.45, cy - s * 0.15)
        ctx.close_path()
        fill_stroke(ctx, WHITE, hexc("#6a7aa0"), s * 0.05)
        ctx.arc(cx + s * 0.42, cy + s * 0.02, s * 0.13, -math.pi / 2, math.pi / 2)
        ctx.set_source_rgb(*hexc("#6a7aa0"))
        ctx.set_line_width(s * 0.05)
        ctx.stroke()
        for k in range(3):
            ctx.move_to(cx - s * 0.55 + k * s * 0.35, cy - s * 0.75)
            ctx.line_to(cx - s * 0.6 + k * s * 0.35, cy - s * 0.55)
        ctx.set_source_rgb(*hexc("#8fa8d4"))
        ctx.set_line_width(s * 0.05)
        ctx.stroke()


def make_icon(key):
    name, top, bottom, kind = APPS[key]

    def draw(ctx, w, h):
        rounded(ctx, 4, 6, w - 8, h - 8, w * 0.22)
        ctx.set_source_rgba(0.25, 0.2, 0.35, 0.2)
        ctx.fill()
        rounded(ctx, 4, 2, w - 8, h - 8, w * 0.22)
        ctx.set_source(vgrad(0, h, [(0, top), (1, bottom)]))
        ctx.fill_preserve()
        ctx.set_source_rgba(1, 1, 1, 0.7)
        ctx.set_line_width(3)
        ctx.stroke()
        sparkle(ctx, w * 0.22, h * 0.22, w * 0.07, alpha=0.8)
        emblem(ctx, kind, w / 2, h / 2 + 4, w * 0.42)
    return draw


def test_label(ctx, cx, cy, size):
    text(ctx, "テスト広告", cx, cy, size, hexc("#3b6fb6"))


def draw_test_banner(ctx, w, h):
    ctx.set_source(vgrad(0, h, [(0, hexc("#f2f7ff")), (1, hexc("#dce8f8"))]))
    ctx.paint()
    ctx.rectangle(1, 1, w - 2, h - 2)
    ctx.set_source_rgb(*hexc("#7fa3d6"))
    ctx.set_line_width(2)
    ctx.stroke()
    rounded(ctx, 12, 12, 58, 26, 6)
    fill_stroke(ctx, hexc("#f0b429"))
    text(ctx, "Ad", 41, 25, 18, WHITE)
    test_label(ctx, w / 2, h / 2 - 10, 34)
    text(ctx, "この枠には本番で広告が表示されます", w / 2, h - 22, 18, hexc("#5b7599"), bold=False)


def draw_test_interstitial(ctx, w, h):
    panel(ctx, 10, 10, w - 20, h - 24, 28, hexc("#eef4fd"), hexc("#7fa3d6"))
    rounded(ctx, 40, 40, 84, 36, 8)
    fill_stroke(ctx, hexc("#f0b429"))
    text(ctx, "Ad", 82, 58, 24, WHITE)
    for i, c in enumerate((SKY, LILAC, MINT, ROSE)):
        ctx.arc(w / 2 + (i - 1.5) * 90, h * 0.36, 34, 0, 2 * math.pi)
        fill_stroke(ctx, lighter(c, 0.2), WHITE, 4)
    test_label(ctx, w / 2, h * 0.52, 64)
    text(ctx, "開発中のテスト表示です。\n本番ではここに広告が入ります。", w / 2, h * 0.66, 26, hexc("#5b7599"),
         bold=False, spacing=8)


def pictures(add):
    for key in APPS:
        add(f"house/{key}_icon.png", 128, 128, make_icon(key))
    add("ads/test_banner.png", 640, 100, draw_test_banner)
    add("ads/test_interstitial.png", 560, 820, draw_test_interstitial)
