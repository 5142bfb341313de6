#!/usr/bin/python3
"""Plate by plate, two runs of the whole engine over one labelled set (two data configurations, or
two networks): where each run's plate box lies against the labelled box and what it read.

    compare_boxes.py LABELS.csv A.txt B.txt [--names small,full] [--all]
                     [--cuts DIR --model-inputs BIN]

A.txt and B.txt are `plate_accuracy --verbose` outputs over LABELS.csv (kfold_real.sh keeps them
in $QOKS_MODELS_WORK/kfold/reads/). For each labelled plate with a text, each run's box is the read
box that meets the label best (none under an IoU of 0.2: "not found"); its reach past the label is
given as shares of the label's width (L, R: the left and right ends) and height (T, B: top and
bottom), positive outside the label, negative inside. The plates one run reads exactly and the
other not are listed (every plate with --all), then each run's medians and means. With --cuts,
the plate images the engine's rectifier makes from each run's box (`model_inputs --geometry`, the
outline search on) are written for the listed plates as DIR/PHOTO-NAME.png, one above the other.
"""
import argparse
import csv
import os
import statistics
import subprocess
import sys

import cv2
import numpy as np

# plate_accuracy's mapping: Cyrillic look-alikes read as Latin, the letter O as the digit 0
_LOOK_ALIKES = str.maketrans("АВЕКМНОРСТУХ", "ABEKMHOPCTYX")
# a read box meeting the label under this IoU is another plate or a false box
_LEAST_IOU = 0.2
# plate_accuracy's symbols detector input width: the plate image's width
_PLATE_IMAGE_WIDTH = 224


def normalised(text):
    return text.upper().translate(_LOOK_ALIKES).replace("O", "0")


def verbose_reads(path):
    """{image path: [(text, x, y, w, h)]} from `plate_accuracy --verbose` lines
    ("PATH: [LABEL]... -> TEXT@X,Y,WxH~SCORE,CONFIDENCE,TEMPLATE ...", the part from "~" on
    absent in older runs)."""
    out = {}
    with open(path) as f:
        for line in f:
            head, arrow, tail = line.rstrip("\n").partition(" ->")
            if not arrow or ": [" not in head:
                continue
            reads = []
            for token in tail.split():
                text, _, box = token.rpartition("@")
                x, y, wh = box.partition("~")[0].split(",")
                w, h = wh.split("x")
                reads.append(("" if text == "-" else text, int(x), int(y), int(w), int(h)))
            out[head.partition(": [")[0]] = reads
    return out


def iou(a, b):
    iw = max(0, min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0]))
    ih = max(0, min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1]))
    inter = iw * ih
    return inter / (a[2] * a[3] + b[2] * b[3] - inter) if inter else 0.0


def placement(label, text, reads):
    """The read box that meets `label` best, as a dict (None when none meets it)."""
    best = max(reads, key=lambda r: iou(label, r[1:]), default=None)
    if best is None or iou(label, best[1:]) < _LEAST_IOU:
        return None
    t, x, y, w, h = best
    lx, ly, lw, lh = label
    return {"text": t, "exact": normalised(t) == normalised(text), "iou": iou(label, best[1:]),
            "box": (x, y, w, h), "L": (lx - x) / lw, "R": (x + w - lx - lw) / lw,
            "T": (ly - y) / lh, "B": (y + h - ly - lh) / lh}


def describe(p):
    if p is None:
        return "not found"
    return (f"{'ok ' if p['exact'] else 'BAD'} {p['text'] or '-':<10} IoU {p['iou']:.2f} "
            f"L{p['L'] * 100:+5.1f} R{p['R'] * 100:+5.1f} T{p['T'] * 100:+5.1f} B{p['B'] * 100:+5.1f} "
            f"({p['box'][2]}x{p['box'][3]})")


def plate_image(tool, image, box, prefix):
    """The rectifier's plate image for `box` (model_inputs --geometry), or None."""
    r = subprocess.run([tool, "--image", image, "--box", ",".join(str(v) for v in box),
                        "--size", str(_PLATE_IMAGE_WIDTH), "--out", prefix, "--geometry"],
                       capture_output=True, text=True, check=False)
    img = cv2.imread(prefix + "_plate.png", cv2.IMREAD_COLOR) if r.returncode == 0 else None
    for suffix in ("_plate.png", "_canvas.png"):
        if os.path.exists(prefix + suffix):
            os.remove(prefix + suffix)
    return img


def write_cuts(tool, out_dir, image, text, placements, names):
    rows = []
    for p, name in zip(placements, names):
        img = plate_image(tool, image, p["box"], os.path.join(out_dir, "tmp")) if p else None
        if img is None:
            img = np.zeros((20, _PLATE_IMAGE_WIDTH, 3), np.uint8)
        img = cv2.copyMakeBorder(img, 14, 2, 0, max(0, _PLATE_IMAGE_WIDTH - img.shape[1]), cv2.BORDER_CONSTANT)
        cv2.putText(img, f"{name}: {p['text'] if p else 'not found'}", (2, 11), cv2.FONT_HERSHEY_SIMPLEX,
                    0.4, (0, 255, 0) if p and p["exact"] else (0, 0, 255), 1)
        rows.append(img)
    photo = os.path.splitext(os.path.basename(image))[0]
    cv2.imwrite(os.path.join(out_dir, f"{photo}-{text}.png"), np.vstack(rows))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("labels")
    ap.add_argument("a")
    ap.add_argument("b")
    ap.add_argument("--names", default="A,B", help="the two runs' names, comma separated")
    ap.add_argument("--all", action="store_true", help="list every plate, not only those read differently")
    ap.add_argument("--cuts", default="", help="write the rectifier's plate images of the listed plates here")
    ap.add_argument("--model-inputs", default="", help="the model_inputs tool (with --cuts)")
    args = ap.parse_args()
    names = args.names.split(",")
    if len(names) != 2:
        ap.error("--names takes two names")
    if args.cuts and not args.model_inputs:
        ap.error("--cuts needs --model-inputs")
    if args.cuts:
        os.makedirs(args.cuts, exist_ok=True)
    runs = (verbose_reads(args.a), verbose_reads(args.b))
    with open(args.labels, newline="") as f:
        labels = [r for r in csv.DictReader(f) if r["plate_text"] and r.get("x")]
    plates = []
    for r in labels:
        label = (int(r["x"]), int(r["y"]), int(r["w"]), int(r["h"]))
        ps = [placement(label, r["plate_text"], run.get(r["file"], [])) for run in runs]
        plates.append((r, ps))
    print(f"# photo, text, label size; per run: exact or not, reading, IoU, the box's reach past the label "
          f"(L, R: % of the width; T, B: % of the height)")
    for r, ps in plates:
        exact = [p is not None and p["exact"] for p in ps]
        if exact[0] == exact[1] and not args.all:
            continue
        print(f"{os.path.basename(r['file'])} {r['plate_text']:<10} {r['w']}x{r['h']}  "
              f"{names[0]}: {describe(ps[0])}  |  {names[1]}: {describe(ps[1])}")
        if args.cuts:
            write_cuts(args.model_inputs, args.cuts, r["file"], r["plate_text"], ps, names)
    for k, name in enumerate(names):
        found = [ps[k] for _r, ps in plates if ps[k] is not None]
        if not found:
            print(f"{name}: no plate found")
            continue
        med = " ".join(f"{e} {statistics.median(p[e] for p in found) * 100:+.1f}" for e in "LRTB")
        mean = " ".join(f"{e} {statistics.mean(p[e] for p in found) * 100:+.1f}" for e in "LRTB")
        print(f"{name}: found {len(found)} / {len(plates)}, exact {sum(p['exact'] for p in found)}; reach past the "
              f"label, median % {med}; mean % {mean}; median IoU {statistics.median(p['iou'] for p in found):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
