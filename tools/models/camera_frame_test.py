#!/usr/bin/python3
"""Checks the camera frames of the measure (eval_sets.camera_frame) and of the plate detector's
training (augment.detector_frame's `camera`) on drawn photos (no real data needed; CI runs no
Python, run by hand: python3 tools/models/camera_frame_test.py)."""
import os
import sys
import tempfile
import unittest

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import augment  # noqa: E402
import eval_sets  # noqa: E402


def photo(W, H, box):
    """A noise photo with a plate-like card of distinct rows and columns at `box`."""
    rng = np.random.default_rng(W * 7 + H)
    img = rng.integers(0, 255, (H, W, 3), dtype=np.uint8)
    x, y, w, h = box
    img[y:y + h, x:x + w] = 255
    img[y + h // 4:y + 3 * h // 4, x + w // 10:x + 9 * w // 10] = 0
    return img


class CameraFrameTest(unittest.TestCase):
    def test_frames_hold_the_plates_at_camera_size(self):
        FW, FH = augment.CAMERA_FRAME
        lo, hi = augment.CAMERA_PLATE_WIDTH
        cases = [  # (photo size, plate boxes, what the case shows)
            ((1920, 1150), [(700, 800, 240, 50)], "a phone photo: scaled down, wholly inside the frame"),
            ((1280, 960), [(100, 100, 400, 90), (900, 700, 300, 70)], "two plates: the widest sets the scale"),
            ((640, 480), [(300, 300, 60, 14)], "a plate already narrower than the least width: never enlarged"),
            ((4000, 3000), [(3700, 2900, 200, 45)], "a large photo with its plate at a corner: cut round it"),
        ]
        for (W, H), boxes, why in cases:
            with self.subTest(why):
                img = photo(W, H, boxes[0])
                for key in ("a", "b", "c"):
                    frame, out = eval_sets.camera_frame(img, boxes, key)
                    self.assertEqual(frame.shape, (FH, FW, 3))
                    self.assertEqual(len(out), len(boxes))
                    widest = max(b[2] for b in boxes)
                    scale = out[boxes.index(max(boxes, key=lambda b: b[2]))][2] / widest
                    self.assertLessEqual(scale, 1.0 + 1e-6)
                    for (x, y, w, h), b in zip(out, boxes):
                        self.assertTrue(0 <= x and 0 <= y and x + w <= FW and y + h <= FH, (x, y, w, h))
                        self.assertAlmostEqual(w / b[2], scale, delta=2 / b[2])
                    big = max(out, key=lambda b: b[2])
                    if widest > lo:
                        self.assertTrue(lo - 1 <= big[2] <= hi + 1, big)
                    # the first plate's card is in the frame where its box says: white border, dark middle
                    x, y, w, h = out[0]
                    self.assertGreater(frame[y + 1, x + w // 2].mean(), 200)
                    self.assertLess(frame[y + h // 2, x + w // 2].mean(), 60)

    def test_a_photo_keeps_its_frame(self):
        img = photo(1920, 1150, (700, 800, 240, 50))
        a, boxes_a = eval_sets.camera_frame(img, [(700, 800, 240, 50)], "real-ru-phone:000")
        b, boxes_b = eval_sets.camera_frame(img, [(700, 800, 240, 50)], "real-ru-phone:000")
        self.assertEqual(boxes_a, boxes_b)
        self.assertTrue((a == b).all())

    def test_the_check_draw_holds_other_frames_than_the_measure(self):
        # Each copy of a photo is its own frame (own width and place), so the check draw's frames
        # are none of the measure's three and none of each other.
        img = photo(1920, 1150, (700, 800, 240, 50))
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "042.jpg")
            cv2.imwrite(path, img)
            items = [(path, "A123BC77", 700, 800, 240, 50, "ru", 0)]
            measure = eval_sets.camera_rows(d, "real-ru-phone", items)
            check = eval_sets.camera_rows(d, "real-ru-phone", items, range(
                eval_sets.CAMERA_COPIES, eval_sets.CAMERA_COPIES + eval_sets.CAMERA_CHECK_COPIES))
            self.assertEqual(len(measure), eval_sets.CAMERA_COPIES)
            self.assertEqual(len(check), eval_sets.CAMERA_CHECK_COPIES)
            files = [r[0] for r in measure + check]
            self.assertEqual(len(set(files)), len(files))
            boxes = [tuple(r[2:6]) for r in measure + check]
            self.assertEqual(len(set(boxes)), len(boxes))
            self.assertEqual(measure, eval_sets.camera_rows(d, "real-ru-phone", items))

    def training_frames(self, photos, W, H, seed, count, **kind):
        """The boxes of `count` training frames of one kind, each W x H with one plate."""
        rng = np.random.default_rng(seed)
        out = []
        for _ in range(count):
            img, boxes = augment.detector_frame(rng, photos, [], W, H, **kind)
            self.assertEqual(img.shape, (H, W, 3))
            self.assertEqual(len(boxes[boxes[:, 4] == 0]), 1)
            out.append(boxes)
        return out

    def test_training_frames_show_the_plates_at_camera_size(self):
        FW, _FH = augment.CAMERA_FRAME
        lo, hi = augment.CAMERA_PLATE_WIDTH
        W, H = 512, 288
        box = (700, 800, 240, 50)
        img = photo(1920, 1150, box)
        car = [600, 500, 1100, 1000, 2]
        photos = [(img, np.array([[700, 800, 940, 850, 0], car], np.float32))]
        frames = self.training_frames(photos, W, H, 3, 12, camera=1.0)
        for boxes in frames:
            self.assertEqual(len(boxes[boxes[:, 4] == 2]), 1)
        widths = [float(b[0, 2] - b[0, 0]) for b in (f[f[:, 4] == 0] for f in frames)]
        # the plate as wide at the input as a 90-200 pixel plate of a 1920 pixel frame
        self.assertGreaterEqual(min(widths), lo * W / FW - 1)
        self.assertLessEqual(max(widths), hi * W / FW + 1)
        self.assertGreater(max(widths) - min(widths), 5)

    def test_close_ups_show_the_plate_wide_and_whole(self):
        W, H = 576, 320
        img = photo(960, 640, (400, 420, 120, 26))
        car = [300, 250, 700, 600, 2]
        photos = [(img, np.array([[400, 420, 520, 446, 0], car], np.float32))]
        lo, hi = augment.CLOSE_UP_PLATE_SHARE
        shares = []
        for boxes in self.training_frames(photos, W, H, 4, 20, close_up=1.0):
            x1, y1, x2, y2 = boxes[boxes[:, 4] == 0][0, :4]
            self.assertTrue(0 <= x1 < x2 <= W and 0 <= y1 < y2 <= H)
            shares.append(float(x2 - x1) / W)
        self.assertGreaterEqual(min(shares), lo - 0.01)
        self.assertLessEqual(max(shares), hi + 0.01)
        self.assertGreater(max(shares) - min(shares), 0.15)


if __name__ == "__main__":
    unittest.main()
