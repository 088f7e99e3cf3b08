#!/usr/bin/env python3
"""Makes the browser page's own files in PLAY, the folder the program was linked into.

    web_page.py SOURCE PLAY RES [--brotli PROGRAM] [--preload PATH ...]

SOURCE is src/platform/web. Writes PLAY/index.html (the launch picture inlined,
the build's version), PLAY/manifest.webmanifest, PLAY/icons/ (the asset
generator's icons from RES/Images/icon/), and PLAY/sw.js (the offline copy:
the build's version, the digests of the files it keeps whole, the pictures and
sounds it may keep). The version is a digest of what the page loads, so it
changes with any of it. With --brotli every file worth it gets a .br
beside it, at the highest quality, for the server to send to browsers that
take brotli. --preload names pictures (paths under RES) the page asks for at
once beside the program, as the first screen shows them.
"""
import argparse
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
from urllib.parse import quote

from web_pictures import write_if_changed

# Loaded by the page, besides index.html itself.
SCRIPTS = ["kumori.js", "kumori.wasm", "kumori.data", "sha1.min.js", "sha256.min.js", "planck.min.js"]
COMPRESSED = (".html", ".js", ".wasm", ".data", ".json", ".webmanifest")
LAUNCH = "Images/Default-568h@2x.png"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def served_list(play):
    """The res/ addresses the page fetches, from the listings packed with the program."""
    out = []
    pre = os.path.join(os.path.dirname(os.path.abspath(play)), "preload")
    for name in ("pictures.json", "sounds.json"):
        try:
            listing = json.loads(read(os.path.join(pre, name)))
        except (OSError, ValueError):
            continue
        for rel, entry in sorted(listing.items()):
            if name == "pictures.json":
                served = entry[3] if len(entry) > 3 and isinstance(entry[3], str) else rel
                version = entry[2]
            else:
                served, version = rel, entry[1]
            out.append("res/" + served + "?v=" + version)
    return out


def preload_hints(play, pictures):
    """<link rel=preload> for pictures the page fetches, at the addresses the canvas asks for."""
    pre = os.path.join(os.path.dirname(os.path.abspath(play)), "preload", "pictures.json")
    try:
        listing = json.loads(read(pre))
    except (OSError, ValueError):
        return ""
    out = []
    for rel in pictures:
        entry = listing.get(rel)
        if not entry:
            print("web_page: %s is not a picture the page fetches" % rel, file=sys.stderr)
            continue
        served = entry[3] if len(entry) > 3 and isinstance(entry[3], str) else rel
        href = "res/" + "/".join(quote(part) for part in served.split("/")) + "?v=" + entry[2]
        out.append('<link rel="preload" href="%s" as="fetch" crossorigin>' % href)
    return "\n".join(out)


def launch_picture(play, res):
    """The launch picture as a data: address: a light WebP of it (the page
    carries it whole), else the build's copy."""
    try:
        import io
        from PIL import Image
        with Image.open(os.path.join(res, LAUNCH)) as im:
            out = io.BytesIO()
            im.convert("RGB").save(out, "WEBP", quality=60, method=6)
            return "data:image/webp;base64," + base64.b64encode(out.getvalue()).decode("ascii")
    except Exception:  # without Pillow, or without the picture
        pass
    for path, kind in ((os.path.join(play, "res", LAUNCH + ".webp"), "image/webp"),
                       (os.path.join(play, "res", LAUNCH), "image/png"),
                       (os.path.join(res, LAUNCH), "image/png")):
        if os.path.isfile(path):
            return "data:%s;base64,%s" % (kind, base64.b64encode(read(path)).decode("ascii"))
    return ""


def main(argv):
    ap = argparse.ArgumentParser(description="Makes the browser page's own files.")
    ap.add_argument("source")
    ap.add_argument("play")
    ap.add_argument("res")
    ap.add_argument("--brotli", default="")
    ap.add_argument("--preload", nargs="*", default=[], metavar="PATH")
    args = ap.parse_args(argv)

    icons = os.path.join(args.res, "Images", "icon")
    if not os.path.isdir(icons):
        print("web_page: no icons in " + icons, file=sys.stderr)
        return 1
    core = {}
    for name in sorted(os.listdir(icons)):
        if name.endswith(".png"):
            write_if_changed(os.path.join(args.play, "icons", name), read(os.path.join(icons, name)))
            core["icons/" + name] = None
    write_if_changed(os.path.join(args.play, "manifest.webmanifest"),
                     read(os.path.join(args.source, "manifest.webmanifest")))
    core["manifest.webmanifest"] = None
    for name in SCRIPTS:
        core[name] = None
    for name in core:
        core[name] = hashlib.sha256(read(os.path.join(args.play, name))).hexdigest()

    template = read(os.path.join(args.source, "index.html")).decode("utf-8")
    version = hashlib.sha256(json.dumps(core, sort_keys=True).encode() + template.encode()).hexdigest()[:16]
    page = (template.replace("@LAUNCH_PICTURE@", launch_picture(args.play, args.res))
            .replace("@BUILD_VERSION@", version)
            .replace("<!--@PRELOAD_PICTURES@-->", preload_hints(args.play, args.preload)))
    page_bytes = page.encode("utf-8")
    write_if_changed(os.path.join(args.play, "index.html"), page_bytes)
    core["index.html"] = hashlib.sha256(page_bytes).hexdigest()

    worker = read(os.path.join(args.source, "sw.js")).decode("utf-8")
    worker = (worker.replace("@BUILD_VERSION@", version)
              .replace("@CORE_FILES@", json.dumps(core, sort_keys=True, separators=(",", ":")))
              .replace("@SERVED_FILES@", json.dumps(served_list(args.play), separators=(",", ":"))))
    write_if_changed(os.path.join(args.play, "sw.js"), worker.encode("utf-8"))

    if args.brotli:
        for name in list(core) + ["sw.js"]:
            path = os.path.join(args.play, name)
            if not name.endswith(COMPRESSED) and name != "sw.js":
                continue
            br = path + ".br"
            if os.path.isfile(br) and os.path.getmtime(br) >= os.path.getmtime(path):
                continue
            subprocess.run([args.brotli, "-q", "11", "-f", "-o", br, path], check=True)
            # brotli gives its output the input's time, to the second: the
            # server takes a stream older than its file for a stale one.
            os.utime(br, None)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
