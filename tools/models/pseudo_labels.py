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

With --russian the plates are the real Russian ones of train-detect's training split
(realdata.russian_plates; never the final test fold), each cut from its photo at its labelled box as the rectifier cuts a
detector's box. There the symbols detector most often misses a symbol at an end: the first letter
(smaller than the digits, beside a screw head) or the last digit of the region. With --fill-ends,
a plate read exactly but for that one symbol gets its box placed from its other symbols (the
letters' size and baseline, the gap the plate's layout leaves there) when the classifier then reads
the placed symbol as the text says. With --loose-copies N, each labelled plate also gives N copies
cut from a box loose at its ends as the plate detector's are (plates.loose_end), the real screws,
frame and car body beside the end symbols, their boxes carried over from the tight cut.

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


def _init(det_path, cls_path, S, small=0, near=False, small_look="sharp", fill_ends=False, loose_copies=0):
    cv2.setNumThreads(1)
    _G["fill_ends"] = fill_ends
    _G["loose_copies"] = loose_copies
    _G["small"] = small
    _G["small_look"] = small_look
    _G["near"] = near
    _G["det"] = train_symbols.symbols_detector(det_path)
    _G["cls"] = cv2.dnn.readNetFromONNX(cls_path)
    _G["S"] = S


def cut_box(img, box=None):
    """The rectifier's cut (x, y, w, h) of a plate box of `img` (the whole image when None)."""
    H, W = img.shape[:2]
    return plates.expanded_box(*(box if box is not None else (0, 0, W, H)), W, H)


def plate_image(img, S, box=None):
    """The rectifier's plate image of the plate box `box` of `img` (the whole image when None)."""
    return plates.crop_scaled(img, cut_box(img, box), S)


def carried(boxes, src, src_shape, dst, dst_shape):
    """Boxes [x, y, w, h, ...] of the plate image cut at `src` (of shape `src_shape`) as they lie on
    the plate image of the same photo cut at `dst`; the rest of each box is kept."""
    sx, sy = src[2] / src_shape[1], src[3] / src_shape[0]
    dx, dy = dst_shape[1] / dst[2], dst_shape[0] / dst[3]
    out = []
    for b in boxes:
        x, y = (src[0] + b[0] * sx - dst[0]) * dx, (src[1] + b[1] * sy - dst[1]) * dy
        out.append([x, y, b[2] * sx * dx, b[3] * sy * dy, *b[4:]])
    return out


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


def _blocks(plate_img):
    """The block boxes [x, y, w, h] the detector draws on a plate image (a free-height detector, the
    shipped one, reads the band of the canvas the engine gives it)."""
    S = _G["S"]
    canvas, off = plates.letterbox(plate_img, S)
    det, top, height = _G["det"], 0, S
    if isinstance(det, train_symbols.BandNets):
        top, height = plates.symbol_band(off, plate_img.shape[0], S, det.margin)
        det = det.net(height)
    det.setInput(cv2.dnn.blobFromImage(canvas[top:top + height], 1.0, swapRB=True))
    return [[x, y + top - off, w, h] for (x, y, w, h, c, score) in nets.decode(det.forward()[0], S, height, BLOCK_SCORE)
            if c == plates.DET_BLOCK]


def _detector_labels(plate_img, syms, blocks=None):
    """The symbols detector's sample of a plate image whose symbols are `syms`: its canvas band and
    boxes (the symbols widened to the narrowest taught width, and the block boxes: `blocks`, else
    those the detector draws)."""
    S = _G["S"]
    canvas, off = plates.letterbox(plate_img, S)
    boxes = []
    for s in syms:
        x, w = plates.widened_box(s[0], s[2], S)
        boxes.append((x, s[1] + off, x + w, s[1] + s[3] + off, plates.DET_SYMBOL))
    for x, y, w, h in (blocks if blocks is not None else _blocks(plate_img)):
        boxes.append((x, y + off, x + w, y + h + off, plates.DET_BLOCK))
    b = np.array(boxes, np.float32).reshape(-1, 5)
    b[:, [1, 3]] = b[:, [1, 3]].clip(0, S)
    rows = np.nonzero(canvas.reshape(S, -1).max(1))[0]
    top, bottom = int(rows.min()), int(rows.max()) + 1
    return top, canvas[top:bottom].copy(), b


def _wrong(got, want):
    return sum(a != b for a, b in zip(got, want))


def _symbol(x, y, w, h, line):
    """A placed symbol box as find_symbols gives one (score 0: no detector drew it)."""
    x, y, w, h = (int(round(v)) for v in (x, y, w, h))
    return [x, y, w, h, line, np.float32(w) / np.float32(h), 0.0]


def _bottom_line(syms):
    """The bottom edge of the symbols `syms` as a function of x (a line through their bottoms, flat
    for one symbol)."""
    cx = np.array([s[0] + s[2] / 2 for s in syms], np.float64)
    bottom = np.array([s[1] + s[3] for s in syms], np.float64)
    if len(syms) < 2 or np.ptp(cx) < 1:
        return lambda x: float(bottom.mean())
    k, b = np.polyfit(cx, bottom, 1)
    return lambda x: float(k * x + b)


def _first_letter(syms, want):
    """The box of a plate's first letter, which the detector missed, from the plate's other letters
    (their size; the letters stand on the digits' baseline) and the gap its layout leaves between a
    letter and a digit (where the number's digits meet the next letter)."""
    letters = [syms[k - 1] for k in range(1, len(want)) if want[k].isalpha()]
    if not letters:
        return None
    w = float(np.median([s[2] for s in letters]))
    h = float(np.median([s[3] for s in letters]))
    gaps = [syms[k][0] - (syms[k - 1][0] + syms[k - 1][2]) for k in range(1, len(syms))
            if want[k].isdigit() and want[k + 1].isalpha()]
    gap = max(0.0, float(gaps[0])) if gaps else 0.2 * w
    right = syms[0][0] - gap
    bottom = _bottom_line(syms[:len(letters) + 3])(right - w / 2)
    return _symbol(right - w, bottom - h, w, h, syms[0][4])


def _last_digit(syms, want):
    """The box of a region's last digit, which the detector missed, beside the region's other digits
    (their size, spacing and baseline)."""
    run = len(want) - len(want.rstrip("0123456789"))
    if run < 2:
        return None
    region = syms[len(syms) - (run - 1):]
    w = float(np.median([s[2] for s in region]))
    h = float(np.median([s[3] for s in region]))
    gaps = [b[0] - (a[0] + a[2]) for a, b in zip(region, region[1:])]
    gap = max(0.0, float(np.mean(gaps))) if gaps else 0.15 * w
    left = region[-1][0] + region[-1][2] + gap
    bottom = _bottom_line(region)(left + w / 2)
    return _symbol(left, bottom - h, w, h, region[-1][4])


def _fill_end(syms, got, want, width):
    """(kind, symbols) of a one-line plate read exactly but for its first letter or its region's
    last digit, with that symbol's box placed (_first_letter, _last_digit); None otherwise or when
    the placed box leaves the plate image."""
    if len(syms) != len(want) - 1 or len({s[4] for s in syms}) != 1:
        return None
    if want[0].isalpha() and got == want[1:]:
        kind, placed = "first letter placed", _first_letter(syms, want)
        filled = [placed] + syms if placed else None
    elif want[-1].isdigit() and got == want[:-1]:
        kind, placed = "region digit placed", _last_digit(syms, want)
        filled = syms + [placed] if placed else None
    else:
        return None
    if filled is None or placed[0] < 0 or placed[0] + placed[2] > width or placed[2] < 2 or placed[3] < 2:
        return None
    return kind, filled


def _blocks_with(blocks, sym):
    """The block boxes with the one beside the placed symbol `sym` (the nearest at its height)
    reaching over it."""
    cy = sym[1] + sym[3] / 2
    near = [b for b in blocks if b[1] <= cy <= b[1] + b[3]]
    if not near:
        return blocks
    cx = sym[0] + sym[2] / 2
    b = min(near, key=lambda b: abs(b[0] + b[2] / 2 - cx))
    x1, x2 = min(b[0], sym[0]), max(b[0] + b[2], sym[0] + sym[2])
    return [[x1, b[1], x2 - x1, b[3]] if c is b else c for c in blocks]


def _samples(path, img, box, plate_img, syms, blocks=None):
    """The symbols detector's samples of a plate: the plate image itself and, for a plate of a
    photo (`box` its labelled box) with --loose-copies, copies cut from a box loose at its ends as
    the plate detector's are, the symbol and block boxes carried over (a copy that cuts a symbol is
    left out)."""
    if blocks is None:
        blocks = _blocks(plate_img)
    out = [_detector_labels(plate_img, syms, blocks)]
    if box is None or not _G["loose_copies"]:
        return out
    rng = np.random.default_rng(zlib.crc32(os.path.basename(path).encode()))
    H, W = img.shape[:2]
    x, y, w, h = box
    tight = cut_box(img, box)
    for _ in range(_G["loose_copies"]):
        x1, x2 = x - plates.loose_end(rng) * w, x + w + plates.loose_end(rng) * w
        y1, y2 = y + rng.normal(0, 0.06) * h, y + h + rng.normal(0, 0.06) * h
        x1, y1 = int(round(max(0, x1))), int(round(max(0, y1)))
        loose = (x1, y1, int(round(min(W, x2))) - x1, int(round(min(H, y2))) - y1)
        cut = cut_box(img, loose)
        copy = plates.crop_scaled(img, cut, _G["S"])
        moved = carried(syms, tight, plate_img.shape, cut, copy.shape)
        if any(s[0] < 0 or s[0] + s[2] > copy.shape[1] for s in moved):
            continue
        out.append(_detector_labels(copy, moved, carried(blocks, tight, plate_img.shape, cut, copy.shape)))
    return out


def label_crop(item):
    """(kind, (detector sample or None, classifier labels) or None) of one training crop."""
    path, text = item[:2]
    box = item[2] if len(item) > 2 else None
    S = _G["S"]
    img = cv2.imread(path, cv2.IMREAD_COLOR)
    if img is None:
        return "unread", None
    plate_img = plate_image(img, S, box)
    syms, light, grey = train_symbols.find_symbols(_G["det"], plate_img, S)
    want = train_symbols.normalise(text)
    classes = np.array([plates.class_of(c) for c in want], np.int64)
    if syms and _G["fill_ends"] and len(syms) == len(want) - 1:
        got, _canvases = _read(grey, syms, light)
        filled = _fill_end(syms, got, want, plate_img.shape[1])
        if filled:
            kind, syms = filled
            # the placed box must hold the symbol the text says (the classifier reads it so)
            got, canvases = _read(grey, syms, light)
            if got != want:
                return kind + ", misread", None
            placed = syms[0] if kind.startswith("first") else syms[-1]
            return kind, (_samples(path, img, box, plate_img, syms, _blocks_with(_blocks(plate_img), placed)),
                          (np.array(canvases, np.uint8), classes))
    if syms and _G["near"] and len(syms) == len(want) + 1:
        # one symbol too many (the flag, a frame screw, the zone code): without it the reading is
        # exact, so the others' boxes are the plate's symbols and the extra one's place is none
        got, canvases = _read(grey, syms, light)
        for k in range(len(syms)):
            if got[:k] + got[k + 1:] == want:
                kept = syms[:k] + syms[k + 1:]
                labels = (np.array(canvases[:k] + canvases[k + 1:], np.uint8), classes)
                return "extra", (_samples(path, img, box, plate_img, kept), labels)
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
        return "confused", (_samples(path, img, box, plate_img, syms) if _G["near"] else None, labels)
    return "exact", (_samples(path, img, box, plate_img, syms), labels)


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
    ap.add_argument("--russian", action="store_true",
                    help="label the real Russian plates of train-detect's training split (realdata.russian_plates, "
                         "cut at their labelled boxes) instead of the Kazakh crops")
    ap.add_argument("--fill-ends", action="store_true",
                    help="a plate read exactly but for its first letter or its region's last digit: that symbol's "
                         "box placed from the plate's other symbols also teaches the detector")
    ap.add_argument("--loose-copies", type=int, default=0,
                    help="--russian: copies of each labelled plate cut from a box loose at its ends "
                         "(plates.loose_end), their boxes carried over")
    ap.add_argument("--phone-fold", type=int, default=-1,
                    help="--russian: also the phone photos' plates outside this fold (realdata.phone_plates), for a "
                         "fold's symbols detector in the k-fold measure")
    args = ap.parse_args()
    if args.phone_fold >= 0 and not args.russian:
        ap.error("--phone-fold labels Russian plates: give --russian too")
    os.makedirs(args.out, exist_ok=True)
    train = realdata.russian_plates() if args.russian else realdata.kz_split()[0]
    if args.phone_fold >= 0:
        train += realdata.phone_plates(args.phone_fold)
    if args.limit:
        train = train[:args.limit]
    t0 = time.time()
    counts, det, X, y = {}, [], [], []
    with mp.Pool(args.procs, _init, (args.det, args.cls, args.size, args.small_copies, args.near, args.small_look,
                                     args.fill_ends, args.loose_copies)) as pool:
        for kind, data in pool.imap(label_crop, train, chunksize=32):
            counts[kind] = counts.get(kind, 0) + 1
            if data is None:
                continue
            if data[0] is not None:
                det.extend(data[0])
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
