#!/usr/bin/python3
"""Blends two exported networks of one layout weight by weight: OUT = A * (1 - share) + B * share.

A network trained on from another (B from A) and blended back toward it keeps most of what it
learnt and loses less of what A knew: the shipped classifier is the classifier trained on the real
crops (make_real.sh) blended with its starting weights. When either network's input height is free
(a symbols detector trained on bands), so is the blend's.

  blend_weights.py --kind classifier A.onnx B.onnx --share 0.7 --out OUT.onnx
"""
import argparse
import os
import sys

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nets  # noqa: E402
import train_symbols  # noqa: E402

LAYOUTS = {
    "classifier": (lambda: nets.SymbolClassifier(widths=(24, 48, 96), hidden=192), (1, 1, 28, 28)),
    "symbols-detector": (lambda: nets.GridDetector(train_symbols.DET_CLASSES, train_symbols.DET_WIDTHS,
                                                   train_symbols.DET_HEAD), (1, 3, 224, 224)),
}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kind", choices=sorted(LAYOUTS), required=True)
    ap.add_argument("a")
    ap.add_argument("b")
    ap.add_argument("--share", type=float, required=True, help="share of B's weights")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    make, shape = LAYOUTS[args.kind]
    a = nets.load_onnx_weights(make(), args.a, shape).state_dict()
    b = nets.load_onnx_weights(make(), args.b, shape).state_dict()
    model = make()
    model.load_state_dict({k: ((1 - args.share) * v.float() + args.share * b[k].float()).to(v.dtype)
                           for k, v in a.items()})
    if nets.has_free_height(args.a) or nets.has_free_height(args.b):
        # a symbols detector that runs on bands keeps its free input height
        nets.export_onnx_free_height(model.eval(), shape[3], args.out)
    else:
        nets.export_onnx(model.eval(), shape, args.out)
    print(f"{args.out}: {args.share} of {args.b}, {1 - args.share:.2f} of {args.a}")


if __name__ == "__main__":
    main()
