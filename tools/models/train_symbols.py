#!/usr/bin/python3
"""Trains the symbols detector and the symbol classifier on rendered plates seen through a
camera, and evaluates both together on a held-out set of rendered plates.

Inputs of both networks are made exactly as the engine makes them: the plate rectifier's crop
and scaling to the symbols detector's input size S, its letterbox onto the S x S canvas, and the
28 x 28 classifier canvas (light symbol on dark, min-max normalised).
"""
import argparse
import csv
import json
import multiprocessing as mp
import os
import pickle
import sys
import time

import cv2
import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nets  # noqa: E402
import plates  # noqa: E402
import realdata  # noqa: E402

DET_CLASSES = 14
DET_WIDTHS = (8, 16, 32, 48, 64)
DET_HEAD = 32

_G = {}


def _init_worker(plate_dir, S, seed, jitter=plates.DETECTOR_JITTER, min_height=plates.LEGIBLE_HEIGHT, widen=0.0,
                 narrow_boost=1.0, bolts=0.0, drop_clipped=False, block_pad=0.0, marks=False, loose_ends=0.0):
    cv2.setNumThreads(1)
    plates.MOUNT_BOLTS = bolts
    plates.LOOSE_ENDS = loose_ends
    plates.BLOCK_PAD = block_pad
    limit = 100000
    if isinstance(plate_dir, tuple):  # (folder, how many of its plates, in name order)
        plate_dir, limit = plate_dir
    _G["plates"] = plates.load_plates(plate_dir, limit)
    if drop_clipped:
        # readings with a symbol cut by its drawer teach a label nobody can read; told by the
        # symbols' shapes, and with "renderer" also as the renderer recorded them
        typical = plates.typical_aspects(_G["plates"])
        _G["plates"] = [p for p in _G["plates"]
                        if not plates.has_clipped_symbol(p[1], typical, info=p[2] if drop_clipped == "renderer" else None)]
    # Plates with a narrow letter "I" are rare (a few alphabets, one letter of 26) and their boxes
    # the hardest to learn: the symbols detector may see them more often.
    _G["pick"] = None
    if narrow_boost != 1.0:
        w = np.array([narrow_boost if any(s[4] == "I" for s in syms) else 1.0 for _img, syms, _ in _G["plates"]])
        _G["pick"] = w / w.sum()
    if marks and any("marks" not in info for _img, _syms, info in _G["plates"]):
        raise SystemExit(f"{plate_dir}: plates without their country marks; draw them again with make_plates.py")
    _G["marks"] = marks
    _G["S"] = S
    _G["seed"] = seed
    _G["jitter"] = jitter
    _G["min_height"] = min_height
    _G["widen"] = widen
    bgs = []
    items, _ = realdata.split(realdata.detection_photos())
    for path, _b in items[::3]:
        img = cv2.imread(path, cv2.IMREAD_COLOR)
        f = 640 / max(img.shape[:2])
        bgs.append(cv2.resize(img, None, fx=f, fy=f, interpolation=cv2.INTER_AREA) if f < 1 else img)
    _G["bgs"] = bgs


def _det_job(i):
    rng = np.random.default_rng((_G["seed"], 1, i))
    n = len(_G["plates"])
    img, syms, info = _G["plates"][rng.integers(n) if _G["pick"] is None else rng.choice(n, p=_G["pick"])]
    marks = [tuple(m) for m in info["marks"]] if _G["marks"] else None
    canvas, boxes = plates.detector_sample(rng, img, syms, _G["S"], _G["bgs"], marks)
    rows = np.nonzero(canvas.reshape(canvas.shape[0], -1).max(1))[0]
    top = int(rows.min()) if len(rows) else 0
    bottom = int(rows.max()) + 1 if len(rows) else 1
    return top, canvas[top:bottom].copy(), boxes


def _cls_job(i):
    rng = np.random.default_rng((_G["seed"], 2, i))
    img, syms, _ = _G["plates"][rng.integers(len(_G["plates"]))]
    return plates.classifier_samples(rng, img, syms, _G["S"], _G["bgs"], _G["jitter"], _G["min_height"],
                                     _G["widen"])


def generate(plate_dir, S, seed, n_det, n_cls_plates, procs, jitter=plates.DETECTOR_JITTER,
             min_height=plates.LEGIBLE_HEIGHT, widen=0.0, narrow_boost=1.0, bolts=0.0, drop_clipped=False,
             block_pad=0.0, marks=False, loose_ends=0.0):
    with mp.Pool(procs, _init_worker,
                 (plate_dir, S, seed, jitter, min_height, widen, narrow_boost, bolts, drop_clipped,
                  block_pad, marks, loose_ends)) as pool:
        det = list(pool.imap(_det_job, range(n_det), chunksize=64))
        cls = []
        for lst in pool.imap(_cls_job, range(n_cls_plates), chunksize=64):
            cls.extend(lst)
    X = np.stack([c for c, _ in cls]) if cls else np.zeros((0, 28, 28), np.uint8)
    y = np.array([k for _, k in cls], np.int64)
    return det, X, y


def real_band_changes(rng, band):
    """A real plate's band a little changed for training: light, contrast, blur, compression (the
    crop is what a camera gave; the changes stand for other cameras and other moments)."""
    out = band.astype(np.float32) * rng.uniform(0.7, 1.3) + rng.uniform(-25, 25)
    out = np.clip(out, 0, 255).astype(np.uint8)
    if rng.random() < 0.25:
        out = cv2.GaussianBlur(out, (0, 0), rng.uniform(0.4, 1.2))
    if rng.random() < 0.3:
        ok, enc = cv2.imencode(".jpg", out, [cv2.IMWRITE_JPEG_QUALITY, int(rng.integers(30, 85))])
        out = cv2.imdecode(enc, cv2.IMREAD_COLOR)
    return out


def real_negatives(n, S, seed):
    """`n` symbols detector samples without a symbol: boxes of the training photos of cars
    (realdata.split, never a validation photo) that touch no plate, most of them on the car's face
    (grilles, lights, badges, lettering), shaped like a plate and cut as the rectifier cuts a plate
    box. The plate detector proposes such boxes now and then; the symbols detector must find
    nothing in them, also when made to look small."""
    rng = np.random.default_rng(seed)
    items, _ = realdata.split(realdata.detection_photos())
    out = []
    for k in range(n):
        path, boxes = items[k % len(items)]
        img = cv2.imread(path, cv2.IMREAD_COLOR)
        H, W = img.shape[:2]
        plate_boxes = [b for b in boxes if b[4] == realdata.CLASS_IDS["plate"]]
        cars = [b for b in boxes if b[4] == realdata.CLASS_IDS["car"]]
        for _try in range(20):
            w = int(rng.uniform(0.04, 0.3) * W)
            h = int(w / rng.uniform(2.0, 5.0))
            if w < 50 or h < 12:
                continue
            if cars and rng.random() < 0.7:
                cx, cy, cw, ch, _c = cars[rng.integers(len(cars))]
                x = int(rng.uniform(cx - w / 2, cx + cw - w / 2))
                y = int(rng.uniform(cy - h / 2, cy + ch - h / 2))
            else:
                x, y = int(rng.uniform(0, W - w)), int(rng.uniform(0, H - h))
            x, y = min(max(x, 0), W - w), min(max(y, 0), H - h)
            if any(x < px + pw and px < x + w and y < py + ph and py < y + h for px, py, pw, ph, _c in plate_boxes):
                continue
            plate_img = plates.crop_scaled(img, plates.expanded_box(x, y, w, h, W, H), S)
            canvas, _off = plates.letterbox(plate_img, S)
            rows = np.nonzero(canvas.reshape(S, -1).max(1))[0]
            if not len(rows):
                continue
            top, bottom = int(rows.min()), int(rows.max()) + 1
            out.append((top, canvas[top:bottom].copy(), np.zeros((0, 5), np.float32)))
            break
    return out


def det_batch(det, idx, S, real_from=None, rng=None, real_small=0.0, small_look="sharp"):
    """Canvases and targets of the detector samples `idx`; those from `real_from` on are real crops,
    changed by `real_band_changes`, a share `real_small` of them first made to look like small crops
    (plates.as_small_crop: the boxes read on the large crop teach the small one)."""
    canvases = np.zeros((len(idx), 3, S, S), np.uint8)  # RGB planes; floats once for the batch
    tgts = []
    for k, i in enumerate(idx):
        top, band, boxes = det[i]
        if real_from is not None and i >= real_from:
            if real_small and rng.random() < real_small:
                band = plates.as_small_crop(rng, band, small_look)
            band = real_band_changes(rng, band)
        rows = slice(top, top + band.shape[0])
        canvases[k, 2, rows], canvases[k, 1, rows], canvases[k, 0, rows] = cv2.split(band)  # BGR to RGB
        tgts.append(torch.from_numpy(boxes))
    return torch.from_numpy(canvases).float(), tgts


def band_groups(det, idx, S, margin, rng, whole_share):
    """The samples `idx` sorted by the band of the canvas the engine would run them on
    (plates.symbol_band with `margin`; a sample's plate rows are the rows of its stored band): {(top,
    height): [sample, ...]}. A share `whole_share` of the samples keeps the whole canvas."""
    groups = {}
    for i in idx:
        top, band, _boxes = det[i]
        key = (0, S) if rng.random() < whole_share else plates.symbol_band(top, band.shape[0], S, margin)
        groups.setdefault(key, []).append(i)
    return groups


def band_step(model, opt, sched, det, idx, S, margin, whole_share, rng, grids, label, t0, loss_args, batch_args):
    """One optimisation step on canvases cut to their bands. A batch holds bands of several heights:
    each group of one band goes through the network on its own, and its losses count by its share
    of the batch (BatchNorm stays fixed when going on from an exported network, so the groups do
    not change what it normalises by)."""
    groups = band_groups(det, idx, S, margin, rng, whole_share)
    total = [0.0, 0.0, 0.0]
    for (top, height), members in sorted(groups.items()):
        x, tgts = det_batch(det, members, S, *batch_args)
        x = x[:, :, top:top + height]
        tgts = [t - torch.tensor([0.0, top, 0.0, top, 0.0]) for t in tgts]
        if height not in grids:
            grids[height] = nets.make_grid(height, S)
        losses = nets.detection_loss(model.raw(x), tgts, grids[height], DET_CLASSES, *loss_args)
        share = len(members) / len(idx)
        total = [a + share * b for a, b in zip(total, losses)]
    nets.detector_update(model, opt, sched, total, label, t0, f" bands {sorted(groups)}")


def train_detector(det, S, iters, batch, lr, seed, iou_objectness, resume="", obj_min_width=0.0, narrow_weight=1.0,
                   hard_negative_weight=1.0, center_radius=nets.CENTER_RADIUS, sure_from=None, real=(), real_share=0.0,
                   real_small=0.0, small_look="sharp", band_margin=None, whole_share=0.0):
    """`real`: samples of real crops (pseudo_labels.py), a `real_share` of every batch, a share
    `real_small` of them made to look like small crops (`small_look`, plates.SMALL_CROP_LOOKS).
    With `band_margin`, every canvas is cut to the band the engine runs a free-height detector on
    (`band_step`), a share `whole_share` of them left whole."""
    model = nets.GridDetector(DET_CLASSES, DET_WIDTHS, DET_HEAD)
    frozen_bn = resume.endswith(".onnx")
    if frozen_bn:
        nets.load_onnx_weights(model, resume, (1, 3, S, S))
    elif resume:
        model.load_state_dict(torch.load(resume))
    real_from = len(det)
    det = list(det) + list(real)
    n_real = int(round(batch * real_share)) if len(real) else 0
    opt = torch.optim.AdamW(model.parameters(), lr=lr, weight_decay=5e-4)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=lr, total_steps=iters, pct_start=0.05)
    grids = {S: nets.make_grid(S, S)}  # by input height: the whole canvas and each band's
    rng = np.random.default_rng(seed)
    t0 = time.time()
    model.train()
    if frozen_bn:
        nets.freeze_batchnorm(model)
    for it in range(iters):
        idx = np.concatenate([rng.integers(real_from, size=batch - n_real),
                              real_from + rng.integers(len(det) - real_from, size=n_real)]) if n_real else \
            rng.integers(len(det), size=batch)
        label = f"symbols detector it {it}" if it % 100 == 0 else ""
        if band_margin is not None:
            band_step(model, opt, sched, det, idx, S, band_margin, whole_share, rng, grids, label, t0,
                      (iou_objectness, obj_min_width, narrow_weight, hard_negative_weight, center_radius, sure_from),
                      (real_from, rng, real_small, small_look))
            continue
        x, tgts = det_batch(det, idx, S, real_from, rng, real_small, small_look)
        nets.detector_step(model, opt, sched, x, tgts, grids[S], DET_CLASSES, iou_objectness, label, t0,
                           obj_min_width, narrow_weight, hard_negative_weight, center_radius, sure_from)
    return model.eval()


def train_classifier(X, y, epochs, batch, lr, seed, widths, hidden, resume=""):
    model = nets.SymbolClassifier(widths=widths, hidden=hidden)
    frozen_bn = resume.endswith(".onnx")
    if frozen_bn:
        nets.load_onnx_weights(model, resume, (1, 1, 28, 28))
    elif resume:
        model.load_state_dict(torch.load(resume))
    g = torch.Generator().manual_seed(seed)
    Xt = torch.from_numpy(X).float().unsqueeze(1)
    yt = torch.from_numpy(y)
    steps = epochs * ((len(X) + batch - 1) // batch)
    opt = torch.optim.AdamW(model.parameters(), lr=lr, weight_decay=1e-4)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=lr, total_steps=steps, pct_start=0.1)
    t0 = time.time()
    for ep in range(epochs):
        model.train()
        if frozen_bn:
            nets.freeze_batchnorm(model)
        perm = torch.randperm(len(X), generator=g)
        tot, correct, n = 0.0, 0, 0
        for k in range(0, len(X), batch):
            idx = perm[k:k + batch]
            xb = Xt[idx]
            # small shifts: the detector's boxes are never exact
            if torch.rand(1, generator=g).item() < 0.5:
                dx, dy = torch.randint(-1, 2, (2,), generator=g).tolist()
                xb = torch.roll(xb, shifts=(dy, dx), dims=(2, 3))
            logits = model.logits(xb)
            loss = F.cross_entropy(logits, yt[idx], label_smoothing=0.02)
            opt.zero_grad()
            loss.backward()
            opt.step()
            sched.step()
            tot += loss.item() * len(idx)
            correct += int((logits.argmax(1) == yt[idx]).sum())
            n += len(idx)
        print(f"classifier epoch {ep} loss {tot / n:.4f} train acc {correct / n:.4f} {time.time() - t0:.0f}s",
              flush=True)
    return model.eval()


# ---------------------------------------------------------------------------------------------
# evaluation of the two networks together, in the engine's order


class BandNets:
    """A free-height symbols detector as the engine runs it: one OpenCV network per band height,
    each canvas cut to its band (plates.symbol_band with `margin`)."""

    def __init__(self, path, margin):
        self.path, self.margin, self.nets = path, margin, {}

    def net(self, height):
        if height not in self.nets:
            self.nets[height] = cv2.dnn.readNetFromONNX(self.path)
        return self.nets[height]


def symbols_detector(path, band_margin=None):
    """The symbols detector at `path` as find_symbols takes it: on bands (BandNets, the engine's
    margin unless another is given) when its input height is free, else on the whole canvas."""
    if band_margin is None:
        band_margin = plates.SYMBOL_BAND_MARGIN
    if nets.has_free_height(path):
        return BandNets(path, band_margin)
    return cv2.dnn.readNetFromONNX(path)


def find_symbols(det_net, plate_img, S):
    """The symbol boxes [x, y, w, h, line centre, aspect, score] of a plate image as the engine finds
    them, in reading order (None beyond two lines), whether the symbols are light on dark, and the
    plate image in grey. `det_net`: an OpenCV network (whole canvas) or BandNets."""
    canvas, off = plates.letterbox(plate_img, S)
    top, height = 0, S
    if isinstance(det_net, BandNets):
        top, height = plates.symbol_band(off, plate_img.shape[0], S, det_net.margin)
        canvas, off = canvas[top:top + height], off - top
        det_net = det_net.net(height)
    det_net.setInput(cv2.dnn.blobFromImage(canvas, 1.0, swapRB=True))
    dets = nets.decode(det_net.forward()[0], S, height, 0.3)
    H, W = plate_img.shape[:2]
    syms = []
    for (x, y, w, h, c, score) in dets:
        if c not in (0, 7):
            continue
        x, y, w, h = int(np.rint(x)), int(np.rint(y)), int(np.rint(w)), int(np.rint(h))
        aspect = np.float32(w) / np.float32(h) if h else np.float32(0)
        y -= off
        r, b = x + w, y + h
        x, y = max(x, 0), max(y, 0)
        r, b = min(r, W), min(b, H)
        if r - x < 5 or b - y < 5:
            continue
        syms.append([x, y, r - x, b - y, 0, aspect, score])
    if not syms:
        return [], 0, None
    syms.sort(key=lambda s: s[0])
    # group into lines by centre height
    lines, last = [], []  # each line's first centre and its latest symbol's centre
    for s in syms:
        c = (s[1] + s[1] + s[3]) // 2
        best, bi = 1000, -1
        for centres in (lines, last):  # a tilted line: its latest symbol is beside this one
            for i, lc in enumerate(centres):
                d = abs(c - lc)
                if d < 0.8 * s[3] and d < best:
                    best, bi = d, i
            if bi >= 0:
                break
        if bi < 0:
            lines.append(c)
            last.append(c)
            bi = len(lines) - 1
        last[bi] = c
        s[4] = lines[bi]
    if len(lines) > 2:
        return None, 0, None
    syms.sort(key=lambda s: s[4] * 1000 + s[0])
    grey = cv2.cvtColor(plate_img, cv2.COLOR_BGR2GRAY)
    return syms, plates.light_on_dark(grey, [(s[0], s[1], s[2], s[3], s[4]) for s in syms]), grey


def read_plate(det_net, cls_net, plate_img, S):
    syms, light, grey = find_symbols(det_net, plate_img, S)
    if not syms:
        return ""
    text = ""
    for s in syms:
        cv = plates.symbol_canvas(grey, (s[0], s[1], s[2], s[3]), s[5], light)
        cls_net.setInput(cv.astype(np.float32).reshape(1, 1, 28, 28))
        p = cls_net.forward().ravel()[:37]
        text += plates.ALPHABET[int(p.argmax())]
    return text


def _path_and_repeat(spec):
    """(path, N) of a PATH[:N] option value (N 1 when not given)."""
    path, _, repeat = spec.rpartition(":")
    return (path, int(repeat)) if path and repeat.isdigit() else (spec, 1)


def normalise(text):
    return "".join(plates.ALPHABET[plates.class_of(c)] for c in text if c != "*")


def edit_distance(a, b):
    d = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        prev, d[0] = d[0], i
        for j, cb in enumerate(b, 1):
            cur = min(d[j] + 1, d[j - 1] + 1, prev + (ca != cb))
            prev, d[j] = d[j], cur
    return d[len(b)]


def evaluate(det_path, cls_path, heldout_dir, S, seed, n=0, band_margin=None):
    cv2.setNumThreads(1)
    det_net = symbols_detector(det_path, band_margin)
    cls_net = cv2.dnn.readNetFromONNX(cls_path)
    bank = plates.load_plates(heldout_dir)
    if n:
        bank = bank[:n]
    rng = np.random.default_rng(seed)
    exact = sym_ok = sym_tot = 0
    per_zone = {}
    t0 = time.time()
    for img, syms, info in bank:
        plate_img, _ = plates.camera_plate(rng, img, syms, S, [])
        got = read_plate(det_net, cls_net, plate_img, S)
        want = normalise(info["text"])
        e = edit_distance(got, want)
        ok = got == want
        exact += ok
        sym_ok += max(0, len(want) - e)
        sym_tot += len(want)
        z = per_zone.setdefault(info["zone"], [0, 0])
        z[0] += ok
        z[1] += 1
    return {"plates": len(bank), "exact": round(exact / max(len(bank), 1), 4),
            "symbol_accuracy": round(sym_ok / max(sym_tot, 1), 4),
            "per_zone_exact": {k: round(v[0] / v[1], 3) for k, v in sorted(per_zone.items())},
            "ms_per_plate_python": round(1000 * (time.time() - t0) / max(len(bank), 1), 2)}


def real_symbols(det_path, S, root=realdata.DEFAULT_ROOT):
    """Classifier canvases of the real plate crops of the training photos, labelled by their known
    texts: the plate box is cut out as the engine's rectifier does, the symbols detector finds the
    boxes, and a crop is kept only when it finds as many symbols as the text has (single-line
    plates, so left to right is reading order). Crops of validation photos and of the final test
    fold are never used."""
    cv2.setNumThreads(1)
    det_net = symbols_detector(det_path)
    folder = os.path.join(root, "train-ocr")
    X, y, used, total = [], [], 0, 0
    for r in realdata.ocr_crop_rows(root):
        if realdata.is_validation(realdata.photo_id(r["file"])):
            continue
        total += 1
        img = cv2.imread(os.path.join(folder, r["file"]), cv2.IMREAD_COLOR)
        text = normalise(r["plate_text"])
        if img is None or "*" in r["plate_text"]:
            continue
        H, W = img.shape[:2]
        ex = plates.expanded_box(int(r["x"]), int(r["y"]), int(r["w"]), int(r["h"]), W, H)
        plate_img = plates.crop_scaled(img, ex, S)
        syms, light, grey = find_symbols(det_net, plate_img, S)
        if not syms or len(syms) != len(text):
            continue
        used += 1
        for s, ch in zip(sorted(syms, key=lambda s: s[0]), text):
            X.append(plates.symbol_canvas(grey, (s[0], s[1], s[2], s[3]), s[5], light))
            y.append(plates.class_of(ch))
    print(f"real symbols: {len(y)} from {used} of {total} training crops", flush=True)
    return np.array(X, np.uint8).reshape(-1, 28, 28), np.array(y, np.int64)


def classifier_accuracy(model, X, y):
    """Share of right answers and the most frequent confusions ("true>predicted": count)."""
    with torch.no_grad():
        pred = model(torch.from_numpy(X).float().unsqueeze(1)).argmax(1).numpy()
    wrong = pred != y
    pairs = {}
    for a, b in zip(y[wrong], pred[wrong]):
        key = f"{plates.ALPHABET[a]}>{plates.ALPHABET[b]}"
        pairs[key] = pairs.get(key, 0) + 1
    top = dict(sorted(pairs.items(), key=lambda kv: -kv[1])[:12])
    return round(float(1.0 - wrong.mean()), 4), top


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--plates", required=True, help="training plates (make_plates.py)")
    ap.add_argument("--heldout", required=True, help="held-out plates (make_plates.py, other seed)")
    ap.add_argument("--plates-limit", type=int, default=100000, help="train on the first N plates of --plates")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "../../data/models"))
    ap.add_argument("--work", default="/tmp/qoks-models")
    ap.add_argument("--size", type=int, default=192, help="symbols detector input S")
    ap.add_argument("--det-samples", type=int, default=24000)
    ap.add_argument("--cls-plates", type=int, default=16000)
    ap.add_argument("--det-iters", type=int, default=3000)
    ap.add_argument("--det-resume", default="",
                    help="start the symbols detector from these weights (.pt, or an exported .onnx: its BatchNorm "
                         "layers then stay fixed)")
    ap.add_argument("--real-det", action="append", default=[], metavar="PATH[:N]",
                    help="labelled real crops for the symbols detector (pseudo_labels.py); given more than once, "
                         "the sets are joined, a set written PATH:N repeated N times (a small set oversampled)")
    ap.add_argument("--real-det-share", type=float, default=0.5, help="share of every batch taken from --real-det")
    ap.add_argument("--real-det-small", type=float, default=0.0,
                    help="share of the --real-det crops made to look like small crops (plates.as_small_crop)")
    ap.add_argument("--real-det-small-look", choices=sorted(plates.SMALL_CROP_LOOKS), default="sharp",
                    help="how the --real-det-small crops look (plates.SMALL_CROP_LOOKS)")
    ap.add_argument("--real-negatives", type=int, default=0,
                    help="boxes of the training car photos that hold no plate, taught as holding no symbol, beside "
                         "the --real-det crops")
    ap.add_argument("--real-cls", action="append", default=[], metavar="PATH[:N]",
                    help="labelled real symbol canvases for the classifier (pseudo_labels.py); given more than once, "
                         "the sets are joined, a set written PATH:N taken N times as often")
    ap.add_argument("--real-cls-repeat", type=int, default=3, help="times each --real-cls canvas is repeated")
    ap.add_argument("--det-lr", type=float, default=4e-3)
    ap.add_argument("--bands", type=int, default=None, metavar="MARGIN",
                    help="symbols detector: train on the bands of the canvases the engine runs a free-height "
                         "detector on (plate rows widened by MARGIN, see plates.symbol_band; the engine's "
                         "kSymbolBandMargin must equal it) and export it with a free input height")
    ap.add_argument("--bands-whole", type=float, default=0.1,
                    help="with --bands, share of the canvases left whole (the network still reads a whole canvas)")
    ap.add_argument("--det-narrow-boost", type=float, default=1.0,
                    help="how many times more often the symbols detector sees plates with a narrow letter I")
    ap.add_argument("--cls-epochs", type=int, default=8)
    ap.add_argument("--cls-widths", default="16,32,64", help="classifier channels of its three stages")
    ap.add_argument("--cls-hidden", type=int, default=128, help="classifier hidden layer size")
    ap.add_argument("--cls-resume", default="", help="start the classifier from these weights (.pt or .onnx)")
    ap.add_argument("--cls-lr", type=float, default=3e-3)
    ap.add_argument("--heldout-seed", type=int, default=None,
                    help="seed of the held-out classifier canvases (default: --seed + 1)")
    ap.add_argument("--cls-jitter", type=float, default=1.0,
                    help="training symbol boxes' errors, as a multiple of the symbols detector's measured ones")
    ap.add_argument("--cls-widen", type=float, default=0.0,
                    help="share of narrow training symbols whose boxes are widened as the symbols detector learns them")
    ap.add_argument("--cls-min-height", type=float, default=plates.LEGIBLE_HEIGHT,
                    help="smallest symbol height in the camera picture (pixels) trained and evaluated")
    ap.add_argument("--cls-real", default="",
                    help="symbols detector (.onnx) that finds the symbols of the real training crops; "
                         "their canvases join the classifier's training data")
    ap.add_argument("--cls-real-repeat", type=int, default=10, help="times each real symbol canvas is repeated")
    ap.add_argument("--bolts", type=float, default=0.0,
                    help="share of training plates drawn with the screw heads of their mount")
    ap.add_argument("--loose-ends", type=float, default=0.0,
                    help="share of training plates cut from a box loose at its ends as real plate detectors' "
                         "are, with the mount's screw heads beside the end symbols and often a frame "
                         "(plates.LOOSE_ENDS)")
    ap.add_argument("--teach-marks", action="store_true",
                    help="symbols detector: teach the country marks the plates show as their classes")
    ap.add_argument("--block-pad", type=float, default=0.0,
                    help="symbols detector: block boxes taught this share of their height larger on every "
                         "side, none for blocks of one symbol (0: tight boxes of every block)")
    ap.add_argument("--center-radius", type=float, default=nets.CENTER_RADIUS,
                    help="symbols detector: a box's cells lie within this many strides of its centre")
    ap.add_argument("--hard-negative-weight", type=float, default=1.0,
                    help="how many times negative cells that score as a false box count in the objectness loss")
    ap.add_argument("--narrow-weight", type=float, default=1.0,
                    help="how many times the cells of narrow symbols' boxes count in the detector's losses")
    ap.add_argument("--obj-min-width", type=float, default=0.0,
                    help="objectness learns the IoU of boxes widened to at least this width (narrow symbols)")
    ap.add_argument("--drop-clipped", action="store_const", const=True, default=False,
                    help="leave out training readings with a symbol cut by its drawer (told by its shape)")
    ap.add_argument("--drop-clipped-by-renderer", action="store_const", const="renderer", dest="drop_clipped",
                    help="the same, as the renderer recorded the cut symbols")
    ap.add_argument("--seed", type=int, default=23)
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--procs", type=int, default=3)
    ap.add_argument("--only", choices=["both", "detector", "classifier"], default="both")
    ap.add_argument("--objectness", choices=["iou", "one"], default="one",
                    help="symbols detector's objectness target of a box's cells: the box's IoU, or 1")
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    nets.keep_freed_memory()
    nets.seed_everything(args.seed)
    os.makedirs(args.work, exist_ok=True)
    os.makedirs(args.out, exist_ok=True)
    S = args.size
    det_path = os.path.join(args.out, "symbol_detector.onnx")
    cls_path = os.path.join(args.out, "symbol_classifier.onnx")
    metrics = {}

    t0 = time.time()
    train_jitter = tuple(args.cls_jitter * v for v in plates.DETECTOR_JITTER)
    det, X, y = generate((args.plates, args.plates_limit), S, args.seed, args.det_samples if args.only != "classifier" else 0,
                         args.cls_plates if args.only != "detector" else 0, args.procs, train_jitter,
                         args.cls_min_height, args.cls_widen, args.det_narrow_boost, args.bolts,
                         args.drop_clipped, args.block_pad, args.teach_marks, args.loose_ends)
    print(f"generated {len(det)} detector canvases, {len(X) if len(det) or args.only != 'detector' else 0} "
          f"symbol canvases in {time.time() - t0:.0f}s", flush=True)

    if args.cls_real and args.only != "detector":
        Xr, yr = real_symbols(args.cls_real, S)
        X = np.concatenate([X] + [Xr] * args.cls_real_repeat)
        y = np.concatenate([y] + [yr] * args.cls_real_repeat)
    for spec in args.real_cls if args.only != "detector" else []:
        path, repeat = _path_and_repeat(spec)
        real = np.load(path)
        X = np.concatenate([X] + [real["X"]] * (args.real_cls_repeat * repeat))
        y = np.concatenate([y] + [real["y"]] * (args.real_cls_repeat * repeat))
        print(f"real symbol canvases of {path}: {len(real['y'])}, repeated {args.real_cls_repeat * repeat} times",
              flush=True)
    if args.only in ("both", "classifier"):
        heldout_seed = args.heldout_seed if args.heldout_seed is not None else args.seed + 1
        # held-out symbols: no symbol cut by its drawer (its label cannot be read)
        _, Xh, yh = generate(args.heldout, S, heldout_seed, 0, 1500, args.procs, plates.DETECTOR_JITTER,
                             args.cls_min_height, drop_clipped=True)
        cls = train_classifier(X, y, args.cls_epochs, 256, args.cls_lr, args.seed,
                               tuple(int(v) for v in args.cls_widths.split(",")), args.cls_hidden, args.cls_resume)
        torch.save(cls.state_dict(), os.path.join(args.work, "classifier.pt"))
        nets.export_onnx(cls, (1, 1, 28, 28), cls_path)
        acc, confusions = classifier_accuracy(cls, Xh, yh)
        metrics["classifier_heldout_accuracy"] = acc
        metrics["classifier_heldout_confusions"] = confusions
        metrics["classifier_heldout_symbols"] = int(len(yh))
        metrics["classifier_forward_ms_1core"] = round(nets.time_opencv(cls_path, (1, 1, 28, 28)), 3)
        print(metrics, flush=True)
    if args.only in ("both", "detector"):
        real_det = []
        for spec in args.real_det:
            path, repeat = _path_and_repeat(spec)
            with open(path, "rb") as f:
                samples = pickle.load(f)
            real_det += list(samples) * repeat
            print(f"real detector canvases of {path}: {len(samples)} x {repeat}", flush=True)
        if args.real_negatives:
            real_det = list(real_det) + real_negatives(args.real_negatives, S, args.seed)
            print(f"with real boxes that hold no plate: {len(real_det)}", flush=True)
        model = train_detector(det, S, args.det_iters, 32, args.det_lr, args.seed, args.objectness == "iou",
                               args.det_resume, args.obj_min_width, args.narrow_weight,
                               args.hard_negative_weight, args.center_radius,
                               plates.MARK_CLASS_FIRST if args.teach_marks else None, real_det,
                               args.real_det_share, args.real_det_small, args.real_det_small_look, args.bands,
                               args.bands_whole)
        torch.save(model.state_dict(), os.path.join(args.work, "symbol_detector.pt"))
        if args.bands is not None:
            nets.export_onnx_free_height(model, S, det_path)
            metrics["detector_forward_ms_1core_96_rows"] = round(nets.time_opencv(det_path, (1, 3, 96, S)), 3)
        else:
            nets.export_onnx(model, (1, 3, S, S), det_path)
        metrics["detector_forward_ms_1core"] = round(nets.time_opencv(det_path, (1, 3, S, S)), 3)
    if os.path.exists(det_path) and os.path.exists(cls_path):
        metrics["heldout_read"] = evaluate(det_path, cls_path, args.heldout, S, args.seed + 2, band_margin=args.bands)
    print(json.dumps(metrics, indent=1), flush=True)
    with open(os.path.join(args.work, f"symbols_metrics_{args.only}.json"), "w") as f:
        json.dump(metrics, f, indent=1)


if __name__ == "__main__":
    main()
