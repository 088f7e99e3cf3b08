#!/usr/bin/python3
"""Compares a native headless run and a browser run of the same driver scripts
(scripts/web-scenario): every answer's ok, the scene, overlay, alert and the
saved record of every state, and every screenshot by the distance below.

Each build is also checked on its own: the potions tapped (the `tap-name`
lines of first.txt) brought books, and the second start (after the reload)
found the record saved before it.

Distance of two screenshots: both in greyscale, shrunk to 80 x 142 (8 x 8
content pixels a cell, box filter), the mean absolute difference of the cells
on 0..255. Text set by another font engine, subpixel placement and resampling
move a few cells a little; a black or missing picture, another scene or a
wrong look move many cells a lot. BOUND is the largest distance accepted.

The bound is checked to mean something on every run: each native screenshot
against a black screen, against the same screen with its pictures gone (every
picture of the screen's dump smaller than the screen painted in the screen's
mean colour, on screens where such pictures cover a quarter of it or more)
and against the browser's screenshot of another scene must be farther than
BOUND.

  compare.py NATIVE_DIR WEB_DIR     (each with answers.jsonl and shots/)
"""
import json
import os
import sys

from PIL import Image, ImageDraw

BOUND = 8.0
CELLS = (80, 142)
# What both builds must agree on in each state.
STATE_KEYS = ("scene", "overlay", "alert", "openAlerts", "previousScene")
# The saved record: what the second run must find again.
RECORD_KEYS = ("prologue", "tutorial", "level", "lap", "storyPhase", "experience", "strength", "beganTime")


def answers(folder):
    with open(os.path.join(folder, "answers.jsonl"), encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def commands(script):
    with open(script, encoding="utf-8") as f:
        return [l.strip() for l in f if l.strip() and not l.strip().startswith("#")]


def cells(image):
    return image.convert("L").resize(CELLS, Image.BOX)


def distance(a, b):
    pa, pb = cells(a).getdata(), cells(b).getdata()
    return sum(abs(x - y) for x, y in zip(pa, pb)) / len(pa)


def without_pictures(image, dump):
    """The screen with every picture smaller than it painted flat in its own
    mean colour (its detail gone, its brightness kept: less than a missing
    picture changes), or None when such pictures cover under a quarter of it."""
    w, h = image.size
    flat = image.convert("RGB")
    draw = ImageDraw.Draw(flat)
    sx, sy = w / 640.0, h / 1136.0
    covered = [0.0]

    def walk(node):
        if not node.get("visible", True) or node.get("alpha", 1) <= 0:
            return
        b = node.get("bounds")
        if node.get("type") == "image" and b:
            x0, y0 = max(0, int(b["xMin"] * sx)), max(0, int(b["yMin"] * sy))
            x1, y1 = min(w, int(b["xMax"] * sx)), min(h, int(b["yMax"] * sy))
            if x1 > x0 and y1 > y0 and (x1 - x0) * (y1 - y0) < 0.9 * w * h:
                mean = flat.crop((x0, y0, x1, y1)).resize((1, 1), Image.BOX).getpixel((0, 0))
                draw.rectangle([x0, y0, x1 - 1, y1 - 1], fill=mean)
                covered[0] += (x1 - x0) * (y1 - y0)
        for c in node.get("children", []):
            walk(c)

    walk(dump["root"])
    walk(dump["overlay"])
    return flat if covered[0] >= 0.25 * w * h else None


def main(native_dir, web_dir):
    here = os.path.dirname(os.path.abspath(__file__))
    script = commands(os.path.join(here, "scenario", "first.txt"))
    first = len(script)
    # The first potion tapped.
    parted = next(i for i, c in enumerate(script) if c.startswith("tap-name "))
    nat, web = answers(native_dir), answers(web_dir)
    problems = []
    if len(nat) != len(web):
        problems.append(f"{len(nat)} native answers, {len(web)} in the browser")
    states = {"native": [], "web": []}
    shots = []
    dumps = {}
    for i, (n, w) in enumerate(zip(nat, web)):
        for side, a in (("native", n), ("browser", w)):
            if not a.get("ok"):
                problems.append(f"answer {i + 1} ({side}): {a.get('error')}")
        if "scene" in n:
            states["native"].append((i, n))
            states["web"].append((i, w))
        if n.get("ok") != w.get("ok"):
            problems.append(f"answer {i + 1}: ok {n.get('ok')} native, {w.get('ok')} in the browser")
        if "scene" in n:
            for k in STATE_KEYS:
                if n.get(k) != w.get(k):
                    problems.append(f"answer {i + 1}: {k} {n.get(k)!r} native, {w.get(k)!r} in the browser")
            nr, wr = n.get("playerInfoData") or {}, w.get("playerInfoData") or {}
            if nr != wr:
                diff = sorted(k for k in set(nr) | set(wr) if nr.get(k) != wr.get(k))
                problems.append(f"answer {i + 1}: playerInfoData differs in {diff}")
        if "root" in n and "overlay" in n:
            dumps[len(shots)] = n
        if n.get("ok") and "path" in n and str(n["path"]).endswith(".png"):
            shots.append((n["path"], dumps.pop(len(shots), None)))

    for side in ("native", "web"):
        record = lambda s: s.get("playerInfoData") or {}
        # The potions tapped brought books.
        tapped = [s for i, s in states[side] if i < parted]
        after_taps = [s for i, s in states[side] if parted <= i < first]
        if not tapped or not after_taps:
            problems.append(f"{side}: no state before and after the potions were tapped")
        elif not record(after_taps[-1]).get("strength", 0) > record(tapped[-1]).get("strength", 0):
            problems.append(f"{side}: the potions tapped brought no books: "
                            f"{record(tapped[-1]).get('strength')} -> {record(after_taps[-1]).get('strength')}")
        # The record after the first run is the one the second run starts with.
        before = [s for i, s in states[side] if i < first]
        again = [s for i, s in states[side] if i >= first]
        if before and again:
            b, a = record(before[-1]), record(again[0])
            lost = [(k, b.get(k), a.get(k)) for k in RECORD_KEYS if b.get(k) != a.get(k)]
            if lost:
                problems.append(f"{side}: the second start lost the record's {lost}")
            if again[0].get("scene") != "Controller.play":
                problems.append(f"{side}: the second start is on {again[0].get('scene')}, not the play screen")
        else:
            problems.append(f"{side}: no state before and after the second start")

    print(f"| screenshot | distance (bound {BOUND}) | black | pictures gone | other scene |")
    print("|---|---|---|---|---|")
    worst = 0.0
    loaded = []
    for path, _ in shots:
        loaded.append((Image.open(os.path.join(native_dir, path)), Image.open(os.path.join(web_dir, path))))
    for k, ((path, dump), (n, w)) in enumerate(zip(shots, loaded)):
        d = distance(n, w)
        worst = max(worst, d)
        black = distance(n, Image.new("L", n.size, 0))
        flat = without_pictures(n, dump) if dump else None
        gone = distance(n, flat) if flat else float("nan")
        # The browser's screenshot of the scene farthest in the script from this one.
        other = loaded[(k + len(loaded) // 2) % len(loaded)][1]
        wrong = distance(n, other)
        shown = f"{gone:.1f}" if gone == gone else "-"
        print(f"| {path} | {d:.2f} | {black:.1f} | {shown} | {wrong:.1f} |")
        if d > BOUND:
            problems.append(f"{path}: the browser's screenshot is {d:.2f} from the native one (bound {BOUND})")
        for name, v in (("a black screen", black), ("the screen without its pictures", gone), ("another scene", wrong)):
            if v == v and v <= BOUND:   # nan: not measured for this screen
                problems.append(f"{path}: {name} is only {v:.2f} away: the bound {BOUND} would not see it")
    if not shots:
        problems.append("no screenshots")
    print(f"compare: {len(nat)} answers, {len(states['native'])} states, {len(shots)} screenshots, "
          f"largest distance {worst:.2f}")
    for p in problems:
        print("compare: " + p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
