#!/usr/bin/python3
"""Checks that the symbols detector's training batches (train_symbols.det_batch) are, seed for
seed, the ones its samples always made: each sample's band pasted at its rows of a black S x S
canvas, turned RGB, channels first, to floats, one by one, and the batch stacked; real crops
changed (train_symbols.real_band_changes, plates.as_small_crop) with the same draws in the same
order. Drawn bands (no real data needed; CI runs no Python, run by hand:
/usr/bin/python3 tools/models/symbol_batches_test.py)."""
import os
import sys
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import frame_batches_test  # noqa: E402
import plates  # noqa: E402
import train_symbols  # noqa: E402

S = 224


def drawn_samples(count, seed):
    """Samples as train_symbols keeps them, (top, band, boxes): noise bands of several heights at
    several rows, the whole canvas and a single row among them, with a box or none."""
    rng = np.random.default_rng(seed)
    out = []
    for i in range(count):
        height = (S, 1, 40, 97, 150)[i % 5]
        top = int(rng.integers(0, S - height + 1))
        band = rng.integers(0, 256, (height, S, 3), dtype=np.uint8)
        band[:, : S // 3] //= 3  # not a plane of one level: a mix-up of channels shows
        boxes = np.array([[20, top, 60, top + min(height, 30), i % 14]], np.float32) if i % 3 else \
            np.zeros((0, 5), np.float32)
        out.append((top, band, boxes))
    return out


def reference_batch(det, idx, real_from=None, rng=None, real_small=0.0, small_look="sharp"):
    """A batch as the samples were always turned into one, sample by sample."""
    imgs, tgts = [], []
    for i in idx:
        top, band, boxes = det[i]
        if real_from is not None and i >= real_from:
            if real_small and rng.random() < real_small:
                band = plates.as_small_crop(rng, band, small_look)
            band = train_symbols.real_band_changes(rng, band)
        canvas = np.zeros((S, S, 3), np.uint8)
        canvas[top:top + band.shape[0]] = band
        imgs.append(torch.from_numpy(canvas[:, :, ::-1].transpose(2, 0, 1).copy()).float())
        tgts.append(torch.from_numpy(boxes))
    return torch.stack(imgs), tgts


class SymbolBatchesTest(unittest.TestCase):
    def test_batches_are_the_samples_seed_for_seed(self):
        rendered, real = drawn_samples(20, 1), drawn_samples(10, 2)
        det = rendered + real
        cases = [  # (det_batch options after the samples, what the case shows)
            (dict(), "rendered plates only, as the first stages train"),
            (dict(real_from=len(rendered)), "real crops changed in light, blur and compression"),
            (dict(real_from=len(rendered), real_small=0.5), "real crops also made to look small"),
            (dict(real_from=len(rendered), real_small=0.7, small_look="blurred"), "the blurred small look"),
        ]
        for options, why in cases:
            with self.subTest(why):
                pick = np.random.default_rng(3)
                for step in range(4):
                    idx = pick.integers(len(det), size=12 if step else 1)
                    got_x, got_t = train_symbols.det_batch(det, idx, S, rng=np.random.default_rng((7, step)),
                                                           **options)
                    want_x, want_t = reference_batch(det, idx, rng=np.random.default_rng((7, step)), **options)
                    frame_batches_test.assert_same_batch(self, got_x, got_t, want_x, want_t)


if __name__ == "__main__":
    unittest.main()
