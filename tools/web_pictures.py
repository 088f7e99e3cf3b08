#!/usr/bin/env python3
"""Splits the game's resources for the browser page.

    web_pictures.py RES PRELOAD SERVED [--keep-below BYTES]

PRELOAD gets what the page preloads with the program: every file of RES but
the larger pictures, which become a header-only file each (their size still
reads from the header, as the layout asks synchronously) and are listed in
PRELOAD/pictures.json with their size and a content version. SERVED gets those
pictures whole, fetched by the page on first use. Files are rewritten only when
they change; PRELOAD/stamp changes whenever anything did, and files no longer
in RES are removed from both.
"""
import argparse
import hashlib
import json
import os
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PICTURE_EXTENSIONS = (".png", ".jpg", ".jpeg")


def png_header(data):
    """The signature and the IHDR chunk, with the width and height."""
    if len(data) < 33 or not data.startswith(PNG_SIGNATURE) or data[12:16] != b"IHDR":
        return None
    w, h = struct.unpack(">II", data[16:24])
    return (data[:33], w, h) if w and h else None


def jpeg_header(data):
    """Everything up to the end of the first start-of-frame segment, then an end marker."""
    if len(data) < 4 or data[0] != 0xFF or data[1] != 0xD8:
        return None
    i = 2
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            return None
        while i < len(data) and data[i] == 0xFF:
            i += 1
        if i >= len(data):
            return None
        marker = data[i]
        i += 1
        if marker == 0xD8 or marker == 0x01 or 0xD0 <= marker <= 0xD7:
            continue
        if marker in (0xD9, 0xDA) or i + 2 > len(data):
            return None
        length = (data[i] << 8) | data[i + 1]
        if length < 2:
            return None
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            if length < 7 or i + 7 > len(data):
                return None
            h, w = struct.unpack(">HH", data[i + 3:i + 7])
            return (data[:i + length] + b"\xff\xd9", w, h) if w and h else None
        i += length
    return None


def picture_header(data):
    return png_header(data) or jpeg_header(data)


def write_if_changed(path, data):
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return False
    except OSError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
    return True


def remove_others(root, keep):
    """Removes the files under root not in keep (relative paths); True when any was."""
    changed = False
    if not os.path.isdir(root):
        return False
    for dirpath, _, files in os.walk(root, topdown=False):
        for name in files:
            rel = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
            if rel not in keep:
                os.remove(os.path.join(dirpath, name))
                changed = True
        if dirpath != root and not os.listdir(dirpath):
            os.rmdir(dirpath)
    return changed


def split(res, preload, served, keep_below):
    manifest = {}
    preloaded = set()
    changed = False
    for dirpath, dirs, files in os.walk(res):
        dirs.sort()
        for name in sorted(files):
            src = os.path.join(dirpath, name)
            rel = os.path.relpath(src, res).replace(os.sep, "/")
            with open(src, "rb") as f:
                data = f.read()
            header = None
            if name.lower().endswith(PICTURE_EXTENSIONS) and len(data) >= keep_below:
                header = picture_header(data)
            if header is None:
                # Read by the program as it stands (or not a picture we can tell the size of).
                changed |= write_if_changed(os.path.join(preload, "res", rel), data)
                preloaded.add("res/" + rel)
                continue
            stub, w, h = header
            changed |= write_if_changed(os.path.join(preload, "res", rel), stub)
            preloaded.add("res/" + rel)
            changed |= write_if_changed(os.path.join(served, rel), data)
            manifest[rel] = [w, h, hashlib.sha256(data).hexdigest()[:12]]
    listing = json.dumps(manifest, sort_keys=True, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    changed |= write_if_changed(os.path.join(preload, "pictures.json"), listing)
    preloaded.update({"pictures.json", "stamp"})
    changed |= remove_others(preload, preloaded)
    changed |= remove_others(served, set(manifest))
    stamp = os.path.join(preload, "stamp")
    if changed or not os.path.exists(stamp):
        with open(stamp, "w") as f:
            f.write("%d pictures served\n" % len(manifest))
    return manifest


def main(argv):
    ap = argparse.ArgumentParser(description="Splits the resources for the browser page.")
    ap.add_argument("res")
    ap.add_argument("preload")
    ap.add_argument("served")
    ap.add_argument("--keep-below", type=int, default=8192,
                    help="pictures smaller than this many bytes stay preloaded")
    args = ap.parse_args(argv)
    if not os.path.isdir(args.res):
        print("web_pictures: no resources at " + args.res, file=sys.stderr)
        return 1
    split(args.res, args.preload, args.served, args.keep_below)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
