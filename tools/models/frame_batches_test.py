#!/usr/bin/python3
"""Checks that the plate detector's training batches (train_detector.FrameSet, made network input by
train_detector.network_input) are, seed for seed, the ones its frames always made: each frame of
augment.detector_frame turned RGB, channels first, to floats, one by one, and the batch stacked.
Drawn photos and plates (no real data needed; CI runs no Python, run by hand:
/usr/bin/python3 tools/models/frame_batches_test.py)."""
import os
import resource
import sys
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import augment  # noqa: E402
import nets  # noqa: E402
import train_detector  # noqa: E402


def drawn_photos(count=6):
    """Noise photos of a few sizes with plate-like cards (class 0) inside car boxes (class 2)."""
    rng = np.random.default_rng(5)
    out = []
    for i in range(count):
        W, H = (960, 720) if i % 2 else (960, 540)
        img = rng.integers(0, 255, (H, W, 3), dtype=np.uint8)
        boxes = []
        for k in range(1 + i % 3):
            x, y = 60 + 280 * k, 100 + 40 * i
            img[y:y + 40, x:x + 180] = 240
            img[y + 10:y + 30, x + 15:x + 165] = 20
            boxes += [[x, y, x + 180, y + 40, 0], [x - 40, y - 120, x + 230, y + 90, 2]]
        out.append((img, np.array(boxes, np.float32)))
    return out


def drawn_plates(count=5):
    rng = np.random.default_rng(6)
    plates = []
    for _ in range(count):
        p = np.full((56, 260, 3), 235, np.uint8)
        p[12:44, 20:240] = rng.integers(0, 90, (32, 220, 3), dtype=np.uint8)
        plates.append(p)
    return plates


def reference_batches(frames, count):
    """The batches as the frames were always turned into them, frame by frame."""
    rng = np.random.default_rng(frames.seed * 1000)
    out = []
    for _ in range(count):
        w, h = frames.sizes[rng.choice(len(frames.sizes), p=frames.weights)]
        imgs, tgts = [], []
        for _ in range(frames.batch):
            img, boxes = augment.detector_frame(rng, frames.photos, frames.plates, w, h, frames.negatives,
                                                frames.fonts, frames.camera, frames.close_up)
            assert img.dtype == np.uint8 and img.shape == (h, w, 3)
            imgs.append(torch.from_numpy(img[:, :, ::-1].transpose(2, 0, 1).copy()).float())
            tgts.append(torch.from_numpy(boxes))
        out.append((torch.stack(imgs), tgts))
    return out


def assert_same_batch(test, got_x, got_tgts, want_x, want_tgts):
    """The network input `got_x` (contiguous floats) and the targets equal the reference's bit for
    bit (also used by symbol_batches_test.py)."""
    test.assertEqual(got_x.dtype, torch.float32)
    test.assertTrue(got_x.is_contiguous())
    test.assertEqual(got_x.shape, want_x.shape)
    test.assertTrue(torch.equal(got_x, want_x))
    test.assertEqual(len(got_tgts), len(want_tgts))
    for a, b in zip(got_tgts, want_tgts):
        test.assertTrue(torch.equal(a, b))


class FrameBatchesTest(unittest.TestCase):
    BATCHES = 4

    def check(self, got, want):
        self.assertEqual(len(got), len(want))
        for n, ((frames, tgts), (x, want_tgts)) in enumerate(zip(got, want)):
            with self.subTest(batch=n):
                assert_same_batch(self, train_detector.network_input(frames), tgts, x, want_tgts)

    def test_batches_are_the_frames_seed_for_seed(self):
        photos, plates = drawn_photos(), drawn_plates()
        sizes, weights = train_detector.parse_sizes("512x288:5,448x256:1,416x320:1")
        cases = [  # (FrameSet options, what the case shows)
            (dict(), "real photos only, the first stage's frames"),
            (dict(plates=plates, negatives=0.5), "rendered plates pasted in and text that is not a plate"),
            (dict(plates=plates, sizes=sizes, weights=weights, camera=0.5), "other sizes and camera frames"),
        ]
        for options, why in cases:
            with self.subTest(why):
                opts = dict(plates=[], sizes=train_detector.TRAIN_SIZES, weights=train_detector.TRAIN_WEIGHTS,
                            negatives=0.0, camera=0.0)
                opts.update(options)
                frames = train_detector.FrameSet(photos, opts["plates"], 31, 3, opts["sizes"], opts["weights"],
                                                 opts["negatives"], opts["camera"])
                batches = iter(frames)
                self.check([next(batches) for _ in range(self.BATCHES)], reference_batches(frames, self.BATCHES))

    def test_a_loader_worker_hands_over_the_same_batches(self):
        # as training reads them: one worker process, the batch passed through shared memory
        frames = train_detector.FrameSet(drawn_photos(), drawn_plates(), 12, 2, negatives=0.5)
        loader = torch.utils.data.DataLoader(frames, batch_size=None, num_workers=1)
        batches = iter(loader)
        self.check([next(batches) for _ in range(self.BATCHES)], reference_batches(frames, self.BATCHES))

    def test_freed_memory_is_used_again_without_page_faults(self):
        # what keep_freed_memory is for: a step's activations, freed, come back as mapped pages
        nets.keep_freed_memory()
        size = 48 << 20  # as large as a training step's largest activations

        def faults_of_a_fresh_block():
            before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
            torch.empty(size, dtype=torch.uint8).fill_(1)
            return resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before

        faults_of_a_fresh_block()
        pages = size // resource.getpagesize()
        self.assertLess(faults_of_a_fresh_block(), pages // 10)


if __name__ == "__main__":
    unittest.main()
