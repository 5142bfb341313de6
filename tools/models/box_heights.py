#!/usr/bin/python3
"""Makes a plate detector's boxes taller: each box grown at its top and bottom by a share of its
height, its centre kept. The detector gives a box's height as exp(t) times its cell's stride (t its
head's height channel; engine/networks/plate_detection.cpp), so log(1 + 2 x share) is added to the bias of
that channel in each of its heads. Every class's boxes grow (a cell's box is shared by its classes).

    box_heights.py --model IN.onnx --share S --out OUT.onnx

The 8-bit ranges of IN do not fit OUT (its output moved): calibrate OUT again (calibrate_int8.py).
"""
import argparse
import math

import onnx
from onnx import numpy_helper

# the box's height channel in a head's output (x, y, width, height, objectness, class scores)
HEIGHT_CHANNEL = 3


def grow_heights(model, share):
    """Adds log(1 + 2 share) to the height channel's bias of every head; returns how many."""
    if share <= -0.5:
        raise ValueError(f"share {share}: a box cannot shrink by half its height at each end")
    inits = {i.name: i for i in model.graph.initializer}
    # a head's last convolution gives one output row's values per cell: as many channels as the
    # output [batch, cells, 5 + classes] has columns, from a 1 x 1 kernel
    dims = model.graph.output[0].type.tensor_type.shape.dim if model.graph.output else []
    if len(dims) != 3:
        return 0  # no detector's output
    row = dims[2].dim_value
    heads = 0
    for node in model.graph.node:
        if node.op_type != "Conv" or len(node.input) < 3 or node.input[1] not in inits:
            continue
        weight = numpy_helper.to_array(inits[node.input[1]])
        if weight.shape[0] != row or weight.shape[2:] != (1, 1):
            continue
        bias_init = inits[node.input[2]]
        bias = numpy_helper.to_array(bias_init).copy()
        bias[HEIGHT_CHANNEL] += math.log(1.0 + 2.0 * share)
        bias_init.CopyFrom(numpy_helper.from_array(bias, bias_init.name))
        heads += 1
    return heads


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--model", required=True, help="the plate detector (.onnx)")
    ap.add_argument("--share", type=float, required=True, help="growth at top and bottom, a share of the height")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    model = onnx.load(args.model)
    heads = grow_heights(model, args.share)
    if heads == 0:
        raise SystemExit(f"{args.model}: no detection head found")
    onnx.save(model, args.out)
    print(f"{args.out}: box heights x {1.0 + 2.0 * args.share:.3f} in {heads} heads")


if __name__ == "__main__":
    main()
