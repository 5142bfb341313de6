#!/usr/bin/python3
"""Draws random plates of every template of every zone with the project's renderer
(tools/render_plate) and keeps each picture with the boxes of its symbols.

Texts are random readings of each template's structure in its zone's alphabet, written with the
markup the template's drawer expects: the renderer's own typical text of the template gives the
markup, and its letters and digits are replaced position by position.
"""
import argparse
import json
import multiprocessing as mp
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import augment  # noqa: E402
import plates  # noqa: E402

MARKUP = "[]*|"
DIGITS = "0123456789"
# The ordinary Russian car plate, the plate real Russian photos mostly show (--ordinary-share).
ORDINARY = ("ru", "base_1")


def typical_texts(render, templates_path):
    """{template name: (typical text, drawn symbol count)} from the renderer's contact sheet."""
    with tempfile.TemporaryDirectory() as d:
        sheet, boxes = os.path.join(d, "sheet.png"), os.path.join(d, "sheet.json")
        subprocess.run([render, "--templates", templates_path, "--sheet", sheet, "--boxes", boxes],
                       check=True, stdout=subprocess.DEVNULL)
        with open(boxes, encoding="utf-8") as f:
            doc = json.load(f)
    return {p["template"]: (p["text"], len(p["symbols"])) for p in doc["plates"]}


def random_reading(rng, typical, struct, letters, p_optional=0.65, mandatory=""):
    """Replaces the letters and digits of the typical text with random ones of the template's
    structure; optional digits are dropped now and then. A position the template fixes (a
    character of "mandatory" other than '#') keeps its character, as every real plate of that
    kind shows it; the random draw for it is still made, so the other readings do not change."""
    positions = [c for c in struct if c not in "*|]"]
    fixed = [m if m != "#" else None for c, m in zip(struct, mandatory) if c not in "*|]"]
    shown = [ch for ch in typical if ch not in MARKUP]
    # A template with a reading order gives its typical text in that order, not in the printed
    # order of its structure: then each symbol keeps the kind (letter or digit) it has there.
    if len(shown) != len(positions) or any((p == "A") != ch.isalpha() for p, ch in zip(positions, shown)
                                           if p in "A01"):
        positions = ["A" if ch.isalpha() else "0" if ch.isdigit() else ch for ch in shown]
        fixed = []
    out, k = [], 0
    for ch in typical:
        if ch in MARKUP:
            out.append(ch)
            continue
        kind = positions[k] if k < len(positions) else ch
        keep = fixed[k] if k < len(fixed) else None
        k += 1
        if kind == "A":
            drawn = letters[rng.integers(len(letters))]
            out.append(keep or drawn)
        elif kind == "0":
            drawn = DIGITS[rng.integers(10)]
            out.append(keep or drawn)
        elif kind == "1":
            if rng.random() < p_optional:
                out.append(DIGITS[rng.integers(10)])
        else:
            out.append(ch)
    return "".join(out)


def country_mark(zone_symbols):
    """[x, y, w, h, text] of the zone's code drawn on one line: the box around its letters."""
    x1 = min(s["x"] for s in zone_symbols)
    y1 = min(s["y"] for s in zone_symbols)
    x2 = max(s["x"] + s["w"] for s in zone_symbols)
    y2 = max(s["y"] + s["h"] for s in zone_symbols)
    return [float(x1), float(y1), float(x2 - x1), float(y2 - y1), "".join(s["char"] for s in zone_symbols)]


def block_spans(text):
    """Per line, (first, count, at_start) of its bracketed block, counted in symbols."""
    spans = {}
    for li, line in enumerate(text.split("*")):
        n = 0
        start = None
        for ch in line:
            if ch == "[":
                start = n
            elif ch == "]":
                if start is not None:
                    spans[li] = (start, n - start, start == 0)
                start = None
            elif ch not in MARKUP:
                n += 1
        if start is not None:
            spans[li] = (start, n - start, start == 0)
    return spans


def reading_text(text, syms):
    """The plate's text as the engine reads it: the symbols in the order of the text the renderer
    was given, which follows the template's reading order (a two-line plate whose region sits in a
    box at the lower left still reads the region last). Falls back to the printed order, upper line
    first and each line left to right, when the drawn symbols are not those of the text."""
    given = [c for c in text if c not in MARKUP and (c in plates.PLACEHOLDER or c == "O" or c in plates.ALPHABET)]
    if sorted(given) == sorted(s[4] for s in syms):
        return "".join(given)
    return "".join(s[4] for s in sorted(syms, key=lambda s: (s[5], s[0])))


_G = {}


def _init(render, templates_path, out_dir, own_heights, narrow_regions, end_screws, seed):
    _G.update(render=render, templates=templates_path, out=out_dir, own_heights=own_heights,
              narrow_regions=narrow_regions, end_screws=end_screws, seed=seed)


def _job(args):
    i, zone, name, text = args
    base = os.path.join(_G["out"], f"{i:06d}")
    r = subprocess.run([_G["render"], "--templates", _G["templates"], "--template", name, "--text", text,
                        "-o", base + ".png", "--boxes", base + ".boxes.json"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode != 0:
        return None
    with open(base + ".boxes.json", encoding="utf-8") as f:
        lay = json.load(f)
    os.remove(base + ".boxes.json")
    syms, heights, clipped = [], [], []
    zone_text = {}
    for s in lay["symbols"]:
        ch = s["char"]
        if s.get("role") == "zone":
            zone_text.setdefault(s["line"], []).append(s)
        if s.get("role") != "text" or not (ch in plates.PLACEHOLDER or ch == "O" or ch in plates.ALPHABET):
            continue
        if s.get("clipped"):
            clipped.append(len(syms))
        syms.append([s["x"], s["y"], s["w"], s["h"], ch, s["line"], -1])
        heights.append((s.get("font_height", 0), s.get("drawn_height", 0)))
    if not syms:
        os.remove(base + ".png")
        return None
    # blocks: the bracketed symbols at the start or the end of their line
    spans = block_spans(text)
    for li, (first, count, at_start) in spans.items():
        line_syms = sorted([s for s in syms if s[5] == li], key=lambda s: s[0])
        chosen = line_syms[:count] if at_start else line_syms[len(line_syms) - count:]
        for s in chosen:
            s[6] = 1
    ordinary = (zone, name) == ORDINARY
    narrow = _G["narrow_regions"] and zone == ORDINARY[0]
    screws = ordinary and _G["end_screws"] > 0
    if _G["own_heights"] or narrow or screws:
        img = cv2.imread(base + ".png", cv2.IMREAD_COLOR)
        if _G["own_heights"]:
            img, syms = plates.shrink_to_own_heights(img, syms, heights)
        if narrow:
            img, syms = plates.narrow_region(img, syms)
            syms = [list(s) for s in syms]
        if screws:
            rng = np.random.default_rng([_G["seed"], i])
            if rng.random() < _G["end_screws"]:
                img = augment.end_screws(rng, img, [s[:4] for s in syms])
        cv2.imwrite(base + ".png", img)
    reading = reading_text(text, syms)
    info = {"text": reading, "markup": text, "template": name, "zone": zone,
            "symbols": [[float(a) for a in s[:4]] + [s[4], s[5], s[6]] for s in syms], "clipped": clipped,
            "marks": [country_mark(z) for _line, z in sorted(zone_text.items())]}
    with open(base + ".json", "w", encoding="utf-8") as f:
        json.dump(info, f, ensure_ascii=False)
    return i


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--render", required=True, help="path of the render_plate program")
    ap.add_argument("--templates", required=True, help="plate templates file")
    ap.add_argument("--out", required=True)
    ap.add_argument("--count", type=int, default=4000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--procs", type=int, default=3)
    ap.add_argument("--own-heights", action="store_true",
                    help="draw each symbol at its own height (the renderer draws a block at its tallest "
                         "symbol's: letters as tall as digits where real plates have them smaller)")
    ap.add_argument("--ordinary-share", type=float, default=0.0,
                    help="share of the readings drawn as the ordinary Russian car plate (%s), the plate "
                         "real Russian photos mostly show; the rest as before" % ORDINARY[1])
    ap.add_argument("--narrow-regions", action="store_true",
                    help="draw the three-digit regions of one-line Russian plates narrow and tall across "
                         "the region field, the last digit near the plate's right end, as real plates "
                         "print them (plates.narrow_region)")
    ap.add_argument("--end-screws", type=float, default=0.0,
                    help="share of the ordinary plates drawn with screw heads beside the first and the "
                         "last symbol (augment.end_screws), where real plates are screwed on")
    args = ap.parse_args()

    os.makedirs(args.out, exist_ok=True)
    typical = typical_texts(args.render, args.templates)
    tpls = [(z, t, letters) for z, t, letters in plates.load_templates(args.templates)
            if typical.get(t["name"], ("", 0))[1] > 0]
    skipped = sorted({t["name"] for _z, t, _l in plates.load_templates(args.templates)} - {t["name"] for _z, t, _l in tpls})
    if skipped:
        print("templates the renderer draws no symbols for:", " ".join(skipped))
    rng = np.random.default_rng(args.seed)
    ordinary = [k for k, (z, t, _l) in enumerate(tpls) if (z, t["name"]) == ORDINARY]
    if args.ordinary_share > 0 and not ordinary:
        sys.exit("the templates file has no template %s of zone %s" % (ORDINARY[1], ORDINARY[0]))
    jobs = []
    for i in range(args.count):
        z, t, letters = tpls[i % len(tpls)] if i < len(tpls) else tpls[rng.integers(len(tpls))]
        # drawn only with the option, so the banks drawn without it stay as they were
        if args.ordinary_share > 0 and i >= len(tpls) and rng.random() < args.ordinary_share:
            z, t, letters = tpls[ordinary[0]]
        jobs.append((i, z, t["name"], random_reading(rng, typical[t["name"]][0], t["struct"], letters,
                                                 mandatory=t.get("mandatory", ""))))
    with mp.Pool(args.procs, _init, (args.render, args.templates, args.out, args.own_heights, args.narrow_regions,
                                     args.end_screws, args.seed)) as pool:
        done = [r for r in pool.imap_unordered(_job, jobs, chunksize=16) if r is not None]
    print(f"{len(done)} plates of {len(tpls)} templates in {args.out}")


if __name__ == "__main__":
    main()
