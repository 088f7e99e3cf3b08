#!/usr/bin/env python3
"""Splits the game's resources for the browser page.

    web_pictures.py RES PRELOAD SERVED [--keep-below BYTES] [--keep PATH ...]
                    [--webp QUALITY] [--sounds]

PRELOAD gets what the page preloads with the program: every file of RES but
the larger pictures, which become a header-only file each (their size still
reads from the header, as the layout asks synchronously) and are listed in
PRELOAD/pictures.json with their size and a content version. SERVED gets those
pictures whole, fetched by the page on first use. --keep names pictures (paths
under RES) preloaded whole whatever their size: the launch pictures, shown
before anything could be fetched. With --webp a served picture goes as a
WebP copy (SERVED/PATH.webp, named as the entry's fourth member) where that is
smaller, lossy at that quality with its transparency kept whole. With --sounds
the sounds are served too: PRELOAD keeps their first bytes (what tells a sound
file) and PRELOAD/sounds.json lists them with their size and a content version;
the page streams music from SERVED and fetches effects in the background.
Files are rewritten only when they change; PRELOAD/stamp changes whenever
anything did, and files no longer in RES are removed from both.
"""
import argparse
import hashlib
import json
import os
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PICTURE_EXTENSIONS = (".png", ".jpg", ".jpeg")
SOUND_EXTENSIONS = (".mp3", ".ogg", ".wav")
# What the preloaded copy of a served sound keeps: enough to tell its kind.
SOUND_STUB = 64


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


def webp_copy(data, quality):
    """The picture as lossy WebP (its alpha kept lossless), or None when Pillow cannot."""
    try:
        import io
        from PIL import Image
        with Image.open(io.BytesIO(data)) as im:
            im.load()
            if im.mode not in ("RGB", "RGBA"):
                im = im.convert("RGBA" if "A" in im.getbands() or "transparency" in im.info else "RGB")
            out = io.BytesIO()
            im.save(out, "WEBP", quality=quality, method=6, alpha_quality=100, exact=False)
            return out.getvalue()
    except Exception:  # a picture Pillow cannot read is served as it is
        return None


def version_file(path):
    """Where the version of a WebP copy is kept: a hidden file beside it (never served)."""
    return os.path.join(os.path.dirname(path), "." + os.path.basename(path) + ".v")


def kept_copy(path, data, quality):
    """The WebP copy made before for this very picture, or None."""
    version = ("%s q%d" % (hashlib.sha256(data).hexdigest(), quality)).encode()
    try:
        with open(version_file(path), "rb") as f, open(path, "rb") as c:
            if f.read() == version:
                return c.read()
    except OSError:
        pass
    return None


def _webp_job(args):
    src, quality = args
    with open(src, "rb") as f:
        return webp_copy(f.read(), quality)


def webp_copies(jobs, quality):
    """WebP copies of the pictures at the paths in jobs, made side by side: {path: bytes or None}."""
    if not jobs:
        return {}
    from concurrent.futures import ProcessPoolExecutor
    with ProcessPoolExecutor(max_workers=max(1, min(6, os.cpu_count() or 1))) as pool:
        return dict(zip(jobs, pool.map(_webp_job, [(j, quality) for j in jobs], chunksize=4)))


def split(res, preload, served, keep_below, keep=(), webp=0, sounds=False):
    manifest = {}
    sound_list = {}
    served_files = set()
    preloaded = set()
    changed = False
    made = {}
    if webp:
        # The copies still to make, all at once.
        todo = []
        for dirpath, dirs, files in os.walk(res):
            for name in files:
                src = os.path.join(dirpath, name)
                rel = os.path.relpath(src, res).replace(os.sep, "/")
                if not name.lower().endswith(PICTURE_EXTENSIONS) or rel in keep or os.path.getsize(src) < keep_below:
                    continue
                with open(src, "rb") as f:
                    data = f.read()
                if kept_copy(os.path.join(served, rel + ".webp"), data, webp) is None:
                    todo.append(src)
        made = webp_copies(todo, webp)
    for dirpath, dirs, files in os.walk(res):
        dirs.sort()
        for name in sorted(files):
            src = os.path.join(dirpath, name)
            rel = os.path.relpath(src, res).replace(os.sep, "/")
            with open(src, "rb") as f:
                data = f.read()
            version = hashlib.sha256(data).hexdigest()[:12]
            if sounds and name.lower().endswith(SOUND_EXTENSIONS) and len(data) > SOUND_STUB:
                changed |= write_if_changed(os.path.join(preload, "res", rel), data[:SOUND_STUB])
                preloaded.add("res/" + rel)
                changed |= write_if_changed(os.path.join(served, rel), data)
                served_files.add(rel)
                sound_list[rel] = [len(data), version]
                continue
            header = None
            if name.lower().endswith(PICTURE_EXTENSIONS) and len(data) >= keep_below and rel not in keep:
                header = picture_header(data)
            if header is None:
                # Read by the program as it stands (or not a picture we can tell the size of).
                changed |= write_if_changed(os.path.join(preload, "res", rel), data)
                preloaded.add("res/" + rel)
                continue
            stub, w, h = header
            changed |= write_if_changed(os.path.join(preload, "res", rel), stub)
            preloaded.add("res/" + rel)
            entry = [w, h, version]
            target = os.path.join(served, rel + ".webp")
            copy = (made[src] if src in made else kept_copy(target, data, webp)) if webp else None
            if copy is not None and len(copy) < len(data):
                changed |= write_if_changed(target, copy)
                changed |= write_if_changed(version_file(target),
                                            ("%s q%d" % (hashlib.sha256(data).hexdigest(), webp)).encode())
                served_files.add(rel + ".webp")
                served_files.add(os.path.relpath(version_file(os.path.join(served, rel + ".webp")), served))
                entry.append(rel + ".webp")
            else:
                changed |= write_if_changed(os.path.join(served, rel), data)
                served_files.add(rel)
            manifest[rel] = entry
    listing = json.dumps(manifest, sort_keys=True, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    changed |= write_if_changed(os.path.join(preload, "pictures.json"), listing)
    preloaded.update({"pictures.json", "stamp"})
    if sounds:
        listing = json.dumps(sound_list, sort_keys=True, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        changed |= write_if_changed(os.path.join(preload, "sounds.json"), listing)
        preloaded.add("sounds.json")
    changed |= remove_others(preload, preloaded)
    changed |= remove_others(served, served_files)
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
    ap.add_argument("--keep", nargs="*", default=[], metavar="PATH",
                    help="pictures preloaded whole whatever their size (paths under RES)")
    ap.add_argument("--webp", type=int, default=0, metavar="QUALITY",
                    help="serve the pictures as WebP at this quality (1-100) where that is smaller")
    ap.add_argument("--sounds", action="store_true", help="serve the sounds too, their first bytes preloaded")
    args = ap.parse_args(argv)
    if not os.path.isdir(args.res):
        print("web_pictures: no resources at " + args.res, file=sys.stderr)
        return 1
    if not 0 <= args.webp <= 100:
        print("web_pictures: --webp takes a quality from 1 to 100", file=sys.stderr)
        return 2
    split(args.res, args.preload, args.served, args.keep_below, set(args.keep), args.webp, args.sounds)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
