#!/usr/bin/python3
"""Labels for the symbol networks from real plate crops that have a text but no symbol boxes.

Each training crop of the real Kazakh plates (realdata.kz_split: never a validation text) is cut
and scaled as the engine's rectifier does for a plate box covering the crop, and read by the given
symbols detector and classifier (the engine's order, see train_symbols.find_symbols):

  - read exactly: the detector's boxes (its symbols, widened to the narrowest taught width as the
    synthetic plates' are, and its block boxes) become the crop's labels for the symbols detector;
  - as many symbols found as the text has, at most MAX_WRONG of them read wrong: the symbols'
    canvases, labelled by the text in reading order, go to the classifier (with those of the crops
    read exactly);
  - with --near, the detector also learns the boxes of the crops read with a symbol or two wrong
    (the boxes are right, the classifier was not), and of those read exactly once one extra symbol
    (the flag, a screw, the zone code) is left out, whose place then teaches "no symbol";
  - the rest is left out (no label can be trusted);
  - with --small-copies, copies of the crops read exactly made to look like small crops
    (plates.as_small_crop) add their symbols to the classifier's, labelled by the text.

Run again with the networks trained on these labels, more crops read exactly: the labels grow.

  pseudo_labels.py --det symbol_detector.onnx --cls symbol_classifier.onnx --out DIR

writes DIR/detector.pkl ([(top row, canvas band, boxes [x1 y1 x2 y2 class])], the form
train_symbols.py --real-det reads) and DIR/classifier.npz (X, y: the form --real-cls reads).
"""
import argparse
import json
import multiprocessing as mp
import os
import pickle
import sys
import time
import zlib

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nets  # noqa: E402
import plates  # noqa: E402
import realdata  # noqa: E402
import train_symbols  # noqa: E402

# Most symbols of a crop read wrong whose canvases still go to the classifier, labelled by the text.
MAX_WRONG = 2

# Smallest score of a block box the detector drew that becomes a label (the engine's symbol threshold).
BLOCK_SCORE = 0.3

_G = {}


# Smallest width, pixels, of a crop read exactly whose small-crop copies (--small-copies) teach the
# classifier: well above the widths the copies are scaled to (plates.SMALL_CROP_LOOKS).
SMALL_FROM_WIDTH = 120


def _init(det_path, cls_path, S, small=0, near=False, small_look="sharp"):
    cv2.setNumThreads(1)
    _G["small"] = small
    _G["small_look"] = small_look
    _G["near"] = near
    _G["det"] = train_symbols.symbols_detector(det_path)
    _G["cls"] = cv2.dnn.readNetFromONNX(cls_path)
    _G["S"] = S


def plate_image(img, S):
    """The rectifier's plate image of a crop whose plate box is the whole crop."""
    H, W = img.shape[:2]
    return plates.crop_scaled(img, plates.expanded_box(0, 0, W, H, W, H), S)


def _read(grey, syms, light):
    """The classifier's canvases of `syms` and its reading of them."""
    got, canvases = "", []
    for s in syms:
        cv = plates.symbol_canvas(grey, (s[0], s[1], s[2], s[3]), s[5], light)
        canvases.append(cv)
        _G["cls"].setInput(cv.astype(np.float32).reshape(1, 1, 28, 28))
        got += plates.ALPHABET[int(_G["cls"].forward().ravel()[:37].argmax())]
    return got, canvases


def _with_small_copies(path, plate_img, syms, want, labels):
    """`labels` with the symbols of copies of a crop read exactly made to look like small crops
    (plates.as_small_crop): cut at the boxes read on the crop itself, and at the boxes the detector
    finds on the copy when they are as many as the text has and at most MAX_WRONG are read wrong."""
    rng = np.random.default_rng(zlib.crc32(os.path.basename(path).encode()))
    X, y = [labels[0]], [labels[1]]
    for _ in range(_G["small"]):
        small = plates.as_small_crop(rng, plate_img, _G["small_look"])
        grey = cv2.cvtColor(small, cv2.COLOR_BGR2GRAY)
        light = plates.light_on_dark(grey, [(s[0], s[1], s[2], s[3], s[4]) for s in syms])
        X.append(np.array([plates.symbol_canvas(grey, (s[0], s[1], s[2], s[3]), s[5], light) for s in syms], np.uint8))
        y.append(labels[1])
        found, light, grey = train_symbols.find_symbols(_G["det"], small, _G["S"])
        if found and len(found) == len(want):
            got, canvases = _read(grey, found, light)
            if _wrong(got, want) <= MAX_WRONG:
                X.append(np.array(canvases, np.uint8))
                y.append(labels[1])
    return np.concatenate(X), np.concatenate(y)


def _detector_labels(plate_img, syms):
    """The symbols detector's sample of a plate image whose symbols are `syms`: its canvas band and
    boxes (the symbols widened to the narrowest taught width, and the block boxes the detector drew)."""
    S = _G["S"]
    canvas, off = plates.letterbox(plate_img, S)
    boxes = []
    for s in syms:
        x, w = plates.widened_box(s[0], s[2], S)
        boxes.append((x, s[1] + off, x + w, s[1] + s[3] + off, plates.DET_SYMBOL))
    # a free-height detector (the shipped one) reads the band of the canvas the engine gives it
    det, top, height = _G["det"], 0, S
    if isinstance(det, train_symbols.BandNets):
        top, height = plates.symbol_band(off, plate_img.shape[0], S, det.margin)
        det = det.net(height)
    det.setInput(cv2.dnn.blobFromImage(canvas[top:top + height], 1.0, swapRB=True))
    for (x, y, w, h, c, score) in nets.decode(det.forward()[0], S, height, BLOCK_SCORE):
        if c == plates.DET_BLOCK:
            boxes.append((x, y + top, x + w, y + top + h, plates.DET_BLOCK))
    b = np.array(boxes, np.float32).reshape(-1, 5)
    b[:, [1, 3]] = b[:, [1, 3]].clip(0, S)
    rows = np.nonzero(canvas.reshape(S, -1).max(1))[0]
    top, bottom = int(rows.min()), int(rows.max()) + 1
    return top, canvas[top:bottom].copy(), b


def _wrong(got, want):
    return sum(a != b for a, b in zip(got, want))


def label_crop(item):
    """(kind, (detector sample or None, classifier labels) or None) of one training crop."""
    path, text = item
    S = _G["S"]
    img = cv2.imread(path, cv2.IMREAD_COLOR)
    if img is None:
        return "unread", None
    plate_img = plate_image(img, S)
    syms, light, grey = train_symbols.find_symbols(_G["det"], plate_img, S)
    want = train_symbols.normalise(text)
    classes = np.array([plates.class_of(c) for c in want], np.int64)
    if syms and _G["near"] and len(syms) == len(want) + 1:
        # one symbol too many (the flag, a frame screw, the zone code): without it the reading is
        # exact, so the others' boxes are the plate's symbols and the extra one's place is none
        got, canvases = _read(grey, syms, light)
        for k in range(len(syms)):
            if got[:k] + got[k + 1:] == want:
                kept = syms[:k] + syms[k + 1:]
                labels = (np.array(canvases[:k] + canvases[k + 1:], np.uint8), classes)
                return "extra", (_detector_labels(plate_img, kept), labels)
        return "count", None
    if not syms or len(syms) != len(want):
        return "count", None
    got, canvases = _read(grey, syms, light)
    labels = (np.array(canvases, np.uint8), classes)
    if got == want and _G["small"] and img.shape[1] >= SMALL_FROM_WIDTH:
        labels = _with_small_copies(path, plate_img, syms, want, labels)
    if got != want:
        # more than a few symbols wrong: the boxes are likely out of step with the text
        if _wrong(got, want) > MAX_WRONG:
            return "wrong", None
        # as many symbols as the text: with --near their boxes teach the detector too
        return "confused", (_detector_labels(plate_img, syms) if _G["near"] else None, labels)
    return "exact", (_detector_labels(plate_img, syms), labels)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--det", required=True, help="symbols detector (.onnx)")
    ap.add_argument("--cls", required=True, help="symbol classifier (.onnx)")
    ap.add_argument("--size", type=int, default=224, help="symbols detector input S")
    ap.add_argument("--out", required=True)
    ap.add_argument("--procs", type=int, default=2)
    ap.add_argument("--limit", type=int, default=0, help="only the first N training crops")
    ap.add_argument("--near", action="store_true",
                    help="the symbols detector also learns from crops read with a symbol or two wrong (their boxes) "
                         "and from crops read exactly once one extra symbol is left out (the others' boxes)")
    ap.add_argument("--small-copies", type=int, default=0,
                    help="copies of each crop read exactly (at least SMALL_FROM_WIDTH wide) made to look like a "
                         "small crop, whose symbols also teach the classifier")
    ap.add_argument("--small-look", choices=sorted(plates.SMALL_CROP_LOOKS), default="sharp",
                    help="how the --small-copies look (plates.SMALL_CROP_LOOKS)")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    train, _val = realdata.kz_split()
    if args.limit:
        train = train[:args.limit]
    t0 = time.time()
    counts, det, X, y = {}, [], [], []
    with mp.Pool(args.procs, _init, (args.det, args.cls, args.size, args.small_copies, args.near, args.small_look)) as pool:
        for kind, data in pool.imap(label_crop, train, chunksize=32):
            counts[kind] = counts.get(kind, 0) + 1
            if data is None:
                continue
            if data[0] is not None:
                det.append(data[0])
            X.append(data[1][0])
            y.append(data[1][1])
    with open(os.path.join(args.out, "detector.pkl"), "wb") as f:
        pickle.dump(det, f)
    np.savez_compressed(os.path.join(args.out, "classifier.npz"),
                        X=np.concatenate(X) if X else np.zeros((0, 28, 28), np.uint8),
                        y=np.concatenate(y) if y else np.zeros((0,), np.int64))
    summary = {"crops": len(train), **counts, "seconds": round(time.time() - t0)}
    with open(os.path.join(args.out, "summary.json"), "w") as f:
        json.dump(summary, f, indent=1)
    print(json.dumps(summary), flush=True)


if __name__ == "__main__":
    main()
