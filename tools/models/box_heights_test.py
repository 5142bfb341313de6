#!/usr/bin/python3
"""Checks box_heights.py on a small untrained plate detector exported as the trainer exports it
(no real data needed; CI runs no Python, run by hand: python3 tools/models/box_heights_test.py)."""
import os
import sys
import tempfile
import unittest

import cv2
import numpy as np
import onnx
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import box_heights  # noqa: E402
import nets  # noqa: E402


def run(path, image):
    net = cv2.dnn.readNetFromONNX(path)
    net.setInput(cv2.dnn.blobFromImage(image))
    return net.forward()


class BoxHeightsTest(unittest.TestCase):
    def test_heights_grow_and_nothing_else_moves(self):
        torch.manual_seed(3)
        model = nets.GridDetector(6, widths=(8, 8, 16, 16, 16), head=16).eval()
        image = np.random.default_rng(5).integers(0, 255, (128, 192, 3), dtype=np.uint8)
        with tempfile.TemporaryDirectory() as tmp:
            before, after = os.path.join(tmp, "before.onnx"), os.path.join(tmp, "after.onnx")
            nets.export_onnx(model, (1, 3, 128, 192), before)
            for share in (0.06, 0.0, -0.1):
                with self.subTest(share=share):
                    m = onnx.load(before)
                    self.assertEqual(box_heights.grow_heights(m, share), 3)  # one per stride
                    onnx.save(m, after)
                    a, b = run(before, image), run(after, image)
                    # the decoded height exp(t) * stride grows by 1 + 2 share; every other value stays
                    np.testing.assert_allclose(np.exp(b[..., 3] - a[..., 3]), 1.0 + 2.0 * share, rtol=1e-4)
                    np.testing.assert_allclose(np.delete(b, 3, axis=-1), np.delete(a, 3, axis=-1), atol=1e-5)
        with self.assertRaises(ValueError):
            box_heights.grow_heights(onnx.ModelProto(), -0.5)

    def test_a_network_without_heads_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "classifier.onnx")
            nets.export_onnx(nets.SymbolClassifier().eval(), (1, 1, 28, 28), path)
            self.assertEqual(box_heights.grow_heights(onnx.load(path), 0.06), 0)


if __name__ == "__main__":
    unittest.main()
