#!/usr/bin/env bash
# The symbol networks' stages on real plates: from given symbols detector and classifier weights
# (exported ONNX; by default the shipped ones in data/models/), the real Kazakh training crops they
# read exactly become the symbols detector's labels and those with a symbol or two wrong the
# classifier's (pseudo_labels.py); both networks go on training on them beside the rendered plates.
#
#   bash tools/models/make_real.sh [DETECTOR.onnx CLASSIFIER.onnx]
#
# Run by make_all.sh after the synthetic stages; alone, it starts from the shipped weights and
# needs only the rendered banks it names below (make_all.sh draws them) and the real data. Every
# training runs at the lowest priority on two threads. Writes the networks into $work/real-*;
# copy them into data/models/ only when they measure better (see MODEL_CARD.md).
set -euo pipefail
cd "$(dirname "$0")/../.."
work=${QOKS_MODELS_WORK:-/tmp/qoks-models}
py="nice -n 19 /usr/bin/python3"
export OMP_NUM_THREADS=2 OMP_WAIT_POLICY=PASSIVE
det0=${1:-data/models/symbol_detector.onnx}
cls0=${2:-data/models/symbol_classifier.onnx}

echo "== real crops read by the starting networks"
$py tools/models/pseudo_labels.py --det "$det0" --cls "$cls0" --out "$work/real-labels1" --procs 2

# Stage 1: half of every batch real crops (light, blur and compression changed), half rendered
# plates with the last synthetic stage's options; BatchNorm stays as exported.
$py tools/models/train_symbols.py --plates "$work/plates-train-own" --heldout "$work/plates-heldout" --only detector \
  --objectness iou --size 224 --det-narrow-boost 5 --drop-clipped-by-renderer --obj-min-width 12 --bolts 0.8 \
  --center-radius 1 --hard-negative-weight 5 --narrow-weight 5 --block-pad 0.2 --det-samples 6000 --det-iters 1000 \
  --det-lr 3e-4 --det-resume "$det0" --real-det "$work/real-labels1/detector.pkl" --real-det-share 0.5 \
  --threads 2 --procs 2 --seed 101 --work "$work/real-sym1" --out "$work/real-sym1"
$py tools/models/train_symbols.py --plates "$work/plates-train-own" --heldout "$work/plates-heldout" --only classifier \
  --size 224 --bolts 0.5 --drop-clipped-by-renderer --cls-widths 24,48,96 --cls-hidden 192 --cls-widen 0.5 \
  --cls-jitter 1.25 --cls-plates 6000 --cls-epochs 3 --cls-lr 3e-4 --cls-resume "$cls0" \
  --real-cls "$work/real-labels1/classifier.npz" --real-cls-repeat 1 --heldout-seed 25 \
  --threads 2 --procs 2 --seed 102 --work "$work/real-cls1" --out "$work/real-cls1"
