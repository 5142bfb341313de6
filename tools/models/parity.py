#!/usr/bin/python3
"""Checks that the training data is made exactly as the engine makes its network inputs: for
random camera plates, the plate crop, the symbols detector canvas and the classifier canvases made
by plates.py must equal, byte for byte, those the engine's own code writes (model_inputs tool), and
the band of the canvas a free-height symbols detector runs on must be the engine's.
Exits non-zero on any difference."""
import argparse
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plates  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--tool", required=True, help="path of the model_inputs program")
    ap.add_argument("--plates", required=True, help="rendered plates (make_plates.py)")
    ap.add_argument("--size", type=int, default=192)
    ap.add_argument("--count", type=int, default=25)
    ap.add_argument("--seed", type=int, default=5)
    args = ap.parse_args()
    bank = plates.load_plates(args.plates, 400)
    rng = np.random.default_rng(args.seed)
    S = args.size
    bad = 0
    with tempfile.TemporaryDirectory() as d:
        for n in range(args.count):
            img, syms, _ = bank[rng.integers(len(bank))]
            # a scene with the plate somewhere in it, and a detector-like box
            scale = rng.uniform(0.3, 1.2)
            p = cv2.resize(img, None, fx=scale, fy=scale, interpolation=cv2.INTER_AREA)
            H, W = p.shape[0] + int(rng.integers(4, 60)), p.shape[1] + int(rng.integers(4, 120))
            scene = np.full((H, W, 3), rng.integers(0, 255, 3), np.uint8)
            ox, oy = int(rng.integers(0, W - p.shape[1] + 1)), int(rng.integers(0, H - p.shape[0] + 1))
            scene[oy:oy + p.shape[0], ox:ox + p.shape[1]] = p
            x, y = ox + int(rng.integers(-2, 3)), oy + int(rng.integers(-2, 3))
            x, y = max(0, x), max(0, y)
            w = min(W - x, p.shape[1] + int(rng.integers(-3, 4)))
            h = min(H - y, p.shape[0] + int(rng.integers(-3, 4)))
            path = os.path.join(d, "scene.png")
            cv2.imwrite(path, scene)
            plate = plates.crop_scaled(scene, plates.expanded_box(x, y, w, h, W, H), S)
            if plate.shape[0] > S + 1:
                continue
            canvas, off = plates.letterbox(plate, S)
            grey = cv2.cvtColor(plate, cv2.COLOR_BGR2GRAY)
            cmd = [args.tool, "--image", path, "--box", f"{x},{y},{w},{h}", "--size", str(S),
                   "--out", os.path.join(d, "o")]
            boxes = []
            for k in range(3):
                bw, bh = int(rng.integers(5, S // 6)), int(rng.integers(5, max(6, plate.shape[0])))
                bx = int(rng.integers(0, S - bw))
                by = int(rng.integers(0, max(1, plate.shape[0] - bh)))
                bh = min(bh, plate.shape[0] - by)
                aspect = float(np.float32(bw) / np.float32(bh + int(rng.integers(0, 3))))
                light = int(rng.integers(0, 2))
                boxes.append((bx, by, bw, bh, aspect, light))
                cmd += ["--symbol", f"{bx},{by},{bw},{bh},{aspect!r},{light}"]
            r = subprocess.run(cmd, capture_output=True, text=True)
            if r.returncode != 0:
                print("model_inputs failed:", r.stderr.strip())
                bad += 1
                continue
            their_off = int(r.stdout.split()[-1])
            checks = [("plate", plate, cv2.imread(os.path.join(d, "o_plate.png"), cv2.IMREAD_COLOR)),
                      ("canvas", canvas, cv2.imread(os.path.join(d, "o_canvas.png"), cv2.IMREAD_COLOR))]
            for k, (bx, by, bw, bh, aspect, light) in enumerate(boxes):
                mine = plates.symbol_canvas(grey, (bx, by, bw, bh), aspect, light)
                theirs = cv2.imread(os.path.join(d, f"o_symbol{k}.png"), cv2.IMREAD_GRAYSCALE)
                checks.append((f"symbol{k}", mine, theirs))
            for name, a, b in checks:
                if b is None or a.shape != b.shape or int(np.abs(a.astype(int) - b.astype(int)).max()) != 0:
                    diff = "shape" if b is None or a.shape != b.shape else int(np.abs(a.astype(int) - b.astype(int)).max())
                    print(f"sample {n}: {name} differs ({diff})")
                    bad += 1
            if their_off != off:
                print(f"sample {n}: offset {off} != {their_off}")
                bad += 1
            band = plates.symbol_band(off, plate.shape[0], S, plates.SYMBOL_BAND_MARGIN)
            their_band = next((tuple(int(v) for v in line.split()[1:]) for line in r.stdout.splitlines()
                               if line.startswith("band ")), None)
            if their_band != band:
                print(f"sample {n}: band {band} != {their_band}")
                bad += 1
    print("parity:", "ok" if bad == 0 else f"{bad} differences")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
