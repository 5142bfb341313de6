#!/usr/bin/python3
"""Writes the tiny ONNX networks the engine's tests run (outputs of the right shapes, no training).

Run from anywhere: /usr/bin/python3 engine/testdata/make_fixtures.py
Needs python3-onnx and python3-numpy (Debian packages).

The detectors' boxes come from constant per-cell maps added to the head's output, so a test knows
where they appear:
- plate_detector.onnx (640x640): a car (class 2) at one stride-32 cell, always; a plate (class 0) at
  the cell below it when that cell of the stretched frame is bright.
- symbol_detector.onnx (320x320): eight symbols on one row of stride-16 cells.
- symbol_classifier.onnx (28x28): softmax scores favouring "A".
- symbol_detector_bright.onnx (320x320) and symbol_detector_free_height.onnx (320 wide, input
  height free as the trained symbols detector's may be): a 12 x 16 symbol at every stride-16 cell
  that is bright all over, nothing elsewhere; the same network in both, so a band of the canvas
  must give what the whole canvas gives.
"""
import os
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
STRIDES = (8, 16, 32)


def detector(name, height, width, classes, cells, brightness_gain=0.0, brightness_bias=0.0, bright=None):
    """cells: {(stride, gx, gy): (tw, th, obj_logit, {class: logit})}; other cells score nothing.
    bright: (stride, tw, th, {class: logit}): every cell of that stride scores these, its objectness
    following its brightness alone (the only level that does); with it the network holds no
    per-cell constants and `height` may be None: the input height is then free."""
    rows = 5 + classes
    nodes, inits, level_outs = [], [], []
    x = helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, height or "height", width])
    for s in STRIDES:
        h, w = (height or s) // s, width // s
        p = f"s{s}_"
        nodes.append(helper.make_node("AveragePool", ["images"], [p + "pool"], kernel_shape=[s, s], strides=[s, s]))
        # Objectness follows the cell's mean brightness; everything else is the constant map.
        wgt = np.zeros((rows, 3, 1, 1), np.float32)
        bias = np.zeros((rows,), np.float32)
        cmap = np.zeros((1, rows, h, w), np.float32)
        cmap[0, 0:2] = 0.5
        cmap[0, 5:] = -30.0
        if bright is None or bright[0] == s:
            wgt[4, :, 0, 0] = brightness_gain / 3.0
            bias[4] = -brightness_gain * brightness_bias
        if bright is None or bright[0] != s:
            cmap[0, 4] = -30.0
        else:
            cmap[0, 2], cmap[0, 3] = np.log(bright[1]), np.log(bright[2])
            for c, logit in bright[3].items():
                cmap[0, 5 + c] = logit
        for (cs, gx, gy), (tw, th, obj, cls) in cells.items():
            if cs != s:
                continue
            cmap[0, 2, gy, gx] = np.log(tw)
            cmap[0, 3, gy, gx] = np.log(th)
            cmap[0, 4, gy, gx] = obj
            for c, logit in cls.items():
                cmap[0, 5 + c, gy, gx] = logit
        level_inits = [numpy_helper.from_array(wgt, p + "w"), None,
                       numpy_helper.from_array(np.array([1, rows, h * w if height else -1], np.int64), p + "shape")]
        nodes.append(helper.make_node("Conv", [p + "pool", p + "w", p + "b"], [p + "conv"], kernel_shape=[1, 1]))
        if any(cs == s for (cs, _, _) in cells):
            level_inits.append(numpy_helper.from_array(cmap, p + "map"))
            nodes.append(helper.make_node("Add", [p + "conv", p + "map"], [p + "raw"]))
        else:  # no box on this level: the constants go into the bias, keeping the file small
            bias += cmap[0, :, 0, 0]
            nodes.append(helper.make_node("Identity", [p + "conv"], [p + "raw"]))
        level_inits[1] = numpy_helper.from_array(bias, p + "b")
        inits += level_inits
        # Split the regression (4 channels) from the scores, sigmoid on the scores.
        nodes.append(helper.make_node("Split", [p + "raw"], [p + "reg", p + "sc"], axis=1, split=[4, rows - 4]))
        nodes.append(helper.make_node("Sigmoid", [p + "sc"], [p + "sig"]))
        nodes.append(helper.make_node("Concat", [p + "reg", p + "sig"], [p + "cat"], axis=1))
        nodes.append(helper.make_node("Reshape", [p + "cat", p + "shape"], [p + "flat"]))
        level_outs.append(p + "flat")
    nodes.append(helper.make_node("Concat", level_outs, ["cells"], axis=2))
    nodes.append(helper.make_node("Transpose", ["cells"], ["output"], perm=[0, 2, 1]))
    n = sum((height // s) * (width // s) for s in STRIDES) if height else "cells"
    y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, n, rows])
    save(helper.make_graph(nodes, name, [x], [y], inits), name)


def classifier(name, favoured):
    x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 1, 28, 28])
    y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 37])
    w = np.zeros((37, 1, 1, 1), np.float32)
    w[:, 0, 0, 0] = np.linspace(-0.002, 0.002, 37)
    b = np.zeros((37,), np.float32)
    b[favoured] = 5.0
    inits = [numpy_helper.from_array(w, "w"), numpy_helper.from_array(b, "b"),
             numpy_helper.from_array(np.array([1, 37], np.int64), "shape")]
    nodes = [helper.make_node("GlobalAveragePool", ["input"], ["pool"]),
             helper.make_node("Conv", ["pool", "w", "b"], ["conv"], kernel_shape=[1, 1]),
             helper.make_node("Reshape", ["conv", "shape"], ["logits"]),
             helper.make_node("Softmax", ["logits"], ["output"], axis=1)]
    save(helper.make_graph(nodes, name, [x], [y], inits), name)


def save(graph, name):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)], producer_name="qoks-fixtures")
    model.ir_version = 6
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(HERE, name + ".onnx"))


if __name__ == "__main__":
    # Car: cell (9, 8) of stride 32, 256 x 192 input pixels. Plate: cell (9, 10), 128 x 32, when bright.
    detector("plate_detector", 640, 640, 6, {
        (32, 9, 8): (8.0, 6.0, 60.0, {2: 10.0}),
        (32, 9, 10): (4.0, 1.0, 0.0, {0: 10.0}),
    }, brightness_gain=0.2, brightness_bias=150.0)
    # The same head on a non-square 320 x 192 input, no boxes: the input size must come from the model.
    detector("plate_detector_320x192", 192, 320, 6, {})
    # Eight symbols 12 x 16 on the stride-16 row 9 (canvas y 144..160), columns 4..11.
    detector("symbol_detector", 320, 320, 14,
             {(16, gx, 9): (0.75, 1.0, 30.0, {0: 3.0}) for gx in range(4, 12)})
    # A 12 x 16 symbol (class 0) on every stride-16 cell that is bright all over.
    for fixture, rows in (("symbol_detector_bright", 320), ("symbol_detector_free_height", None)):
        detector(fixture, rows, 320, 14, {}, brightness_gain=0.2, brightness_bias=200.0,
                 bright=(16, 0.75, 1.0, {0: 3.0}))
    # A head with one class too few: its output does not fit the plate detector.
    detector("plate_detector_wrong_classes", 64, 64, 5, {})
    classifier("symbol_classifier", 12)  # "A"
