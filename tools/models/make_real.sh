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
# training runs at the lowest priority (the first rounds on two threads, the small-crop rounds on
# three). Writes the networks into $work/real-*; the shipped ones are
# $work/real-ru-plates/symbol_detector_blend.onnx and $work/real-cls4s/symbol_classifier_blend.onnx
# (make_all.sh copies them). Alone, give it the weights make_all.sh gives it (symbols detector
# stage 13, classifier stage 7): from the shipped weights it would train them further.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=${QOKS_MODELS_WORK:-/tmp/qoks-models}
py="nice -n 19 /usr/bin/python3"
export OMP_NUM_THREADS=2 OMP_WAIT_POLICY=PASSIVE
det0=${1:-data/models/symbol_detector.onnx}
cls0=${2:-data/models/symbol_classifier.onnx}

# Round 1: labels from the starting networks' reads.
$py tools/models/pseudo_labels.py --det "$det0" --cls "$cls0" --out "$work/real-labels1" --procs 2
# Classifier stage 1: the real symbols (68 000 canvases) beside 6000 rendered plates' symbols.
cls=(--plates "$work/plates-train-own" --plates-limit 6000 --heldout "$work/plates-heldout" --only classifier
     --size 224 --bolts 0.5 --drop-clipped-by-renderer --cls-widths 24,48,96 --cls-hidden 192 --cls-widen 0.5
     --cls-jitter 1.25 --real-cls-repeat 1 --heldout-seed 25 --threads 2 --procs 2)
$py tools/models/train_symbols.py "${cls[@]}" --cls-plates 6000 --cls-epochs 3 --cls-lr 3e-4 --cls-resume "$cls0" \
  --real-cls "$work/real-labels1/classifier.npz" --seed 102 --work "$work/real-cls1" --out "$work/real-cls1"
# Round 2: the crops the new classifier reads exactly (more of them) relabel; classifier stage 2 goes
# on with twice the rendered plates, so the synthetic reads hold.
$py tools/models/pseudo_labels.py --det "$det0" --cls "$work/real-cls1/symbol_classifier.onnx" \
  --out "$work/real-labels2" --procs 2
$py tools/models/train_symbols.py "${cls[@]}" --cls-plates 12000 --cls-epochs 2 --cls-lr 2e-4 \
  --cls-resume "$work/real-cls1/symbol_classifier.onnx" --real-cls "$work/real-labels2/classifier.npz" --seed 112 \
  --work "$work/real-cls2" --out "$work/real-cls2"
# The shipped classifier: stage 2 blended back toward the starting weights (0.7 of stage 2), which
# keeps the real crops' gain and the rendered plates' reads.
$py tools/models/blend_weights.py --kind classifier "$cls0" "$work/real-cls2/symbol_classifier.onnx" --share 0.7 \
  --out "$work/real-cls2/symbol_classifier_blend.onnx"
# The symbols detector on the real labels (tried, not shipped; see MODEL_CARD.md): a quarter of every
# batch real crops (light, blur and compression changed), the rest rendered plates with the last
# synthetic stage's options; BatchNorm stays as exported.
if [ "${QOKS_REAL_DETECTOR:-0}" = 1 ]; then
  $py tools/models/train_symbols.py --plates "$work/plates-train-own" --plates-limit 6000 \
    --heldout "$work/plates-heldout" --only detector --objectness iou --size 224 --det-narrow-boost 5 \
    --drop-clipped-by-renderer --obj-min-width 12 --bolts 0.8 --center-radius 1 --hard-negative-weight 5 \
    --narrow-weight 5 --block-pad 0.2 --det-samples 8000 --det-iters 1000 --det-lr 2e-4 --det-resume "$det0" \
    --real-det "$work/real-labels2/detector.pkl" --real-det-share 0.25 --threads 2 --procs 2 --seed 111 \
    --work "$work/real-sym2" --out "$work/real-sym2"
fi

# Small crops. The real Kazakh crops 50 to 150 pixels wide read worst (two in three), mostly for
# symbols the detector leaves out. Labels from the networks so far (the starting detector and the
# blended classifier), with copies of the crops read exactly made to look like small crops
# (--small-copies: their symbols teach the classifier), and with --near the boxes of crops read with
# a symbol wrong or one extra symbol left out (the detector's).
blend="$work/real-cls2/symbol_classifier_blend.onnx"
$py tools/models/pseudo_labels.py --det "$det0" --cls "$blend" --out "$work/real-labels3" --procs 3 --small-copies 2
$py tools/models/pseudo_labels.py --det "$det0" --cls "$blend" --out "$work/real-labels3n" --procs 3 --near \
  --small-copies 2
# The symbols detector: real crops in every batch, half of them or more made to look like small crops
# (--real-det-small; the boxes read on the large crop teach the small one), beside rendered plates
# with the last synthetic stage's options; BatchNorm stays as exported.
det=(--plates "$work/plates-train-own" --plates-limit 6000 --heldout "$work/plates-heldout" --only detector
     --objectness iou --size 224 --det-narrow-boost 5 --drop-clipped-by-renderer --obj-min-width 12 --bolts 0.8
     --center-radius 1 --hard-negative-weight 5 --narrow-weight 5 --block-pad 0.2 --det-samples 8000
     --det-iters 1200 --det-lr 2e-4 --threads 3 --procs 3)
$py tools/models/train_symbols.py "${det[@]}" --det-resume "$det0" --real-det "$work/real-labels3/detector.pkl" \
  --real-det-share 0.35 --real-det-small 0.5 --seed 201 --work "$work/real-sym3" --out "$work/real-sym3"
$py tools/models/train_symbols.py "${det[@]}" --det-resume "$work/real-sym3/symbol_detector.onnx" \
  --real-det "$work/real-labels3n/detector.pkl" --real-det-share 0.5 --real-det-small 0.6 --seed 203 \
  --work "$work/real-sym4" --out "$work/real-sym4"
# The classifier from the blended one: the real symbols of round 3 with their small copies (about
# 287 000) beside 8000 rendered plates' symbols.
cls3=(--plates "$work/plates-train-own" --plates-limit 8000 --heldout "$work/plates-heldout" --only classifier
      --size 224 --bolts 0.5 --drop-clipped-by-renderer --cls-widths 24,48,96 --cls-hidden 192 --cls-widen 0.5
      --cls-jitter 1.25 --real-cls-repeat 1 --heldout-seed 25 --threads 3 --procs 3 --cls-plates 8000)
$py tools/models/train_symbols.py "${cls3[@]}" --cls-epochs 2 --cls-lr 2e-4 --cls-resume "$blend" \
  --real-cls "$work/real-labels3/classifier.npz" --seed 301 --work "$work/real-cls3s" --out "$work/real-cls3s"
# Round 4: the crops these read exactly (9795, with 553 read nearly and 295 once an extra symbol is
# left out) relabel; both networks go on one stage more.
$py tools/models/pseudo_labels.py --det "$work/real-sym4/symbol_detector.onnx" \
  --cls "$work/real-cls3s/symbol_classifier.onnx" --out "$work/real-labels4" --procs 3 --near --small-copies 2
$py tools/models/train_symbols.py "${det[@]}" --det-resume "$work/real-sym4/symbol_detector.onnx" \
  --real-det "$work/real-labels4/detector.pkl" --real-det-share 0.5 --real-det-small 0.6 --seed 204 \
  --work "$work/real-sym5" --out "$work/real-sym5"
$py tools/models/train_symbols.py "${cls3[@]}" --cls-epochs 1 --cls-lr 1e-4 \
  --cls-resume "$work/real-cls3s/symbol_classifier.onnx" --real-cls "$work/real-labels4/classifier.npz" --seed 302 \
  --work "$work/real-cls4s" --out "$work/real-cls4s"
# Shipped: both blended half way back toward their starting weights (the rendered plates then read
# about as before).
$py tools/models/blend_weights.py --kind symbols-detector "$det0" "$work/real-sym5/symbol_detector.onnx" \
  --share 0.5 --out "$work/real-sym5/symbol_detector_blend.onnx"
$py tools/models/blend_weights.py --kind classifier "$blend" "$work/real-cls4s/symbol_classifier.onnx" --share 0.5 \
  --out "$work/real-cls4s/symbol_classifier_blend.onnx"
# The symbols detector on bands (shipped): the engine runs a detector whose input height is free on
# the band of the canvas that holds the plate (engine/reading/symbols.h symbolBand, margin
# kSymbolBandMargin 16) instead of the whole square canvas. From the blended detector, every canvas
# cut to that band (a tenth left whole; --bands 16), exported with a free input height: 1500 steps
# on rendered plates only at 1e-4, and 1500 steps with a quarter of every batch real crops (0.6 of
# those made small) at 2e-4, blended 0.55 of the second.
band=(--det-iters 1500 --det-resume "$work/real-sym5/symbol_detector_blend.onnx" --bands 16)
$py tools/models/train_symbols.py "${det[@]}" "${band[@]}" --det-lr 1e-4 --seed 209 \
  --work "$work/real-band1" --out "$work/real-band1"
$py tools/models/train_symbols.py "${det[@]}" "${band[@]}" --real-det "$work/real-labels4/detector.pkl" \
  --real-det-share 0.25 --real-det-small 0.6 --seed 206 --work "$work/real-band2" --out "$work/real-band2"
$py tools/models/blend_weights.py --kind symbols-detector "$work/real-band1/symbol_detector.onnx" \
  "$work/real-band2/symbol_detector.onnx" --share 0.55 --out "$work/real-band2/symbol_detector_blend.onnx"
# Tried, not shipped (see MODEL_CARD.md): one round more from the shipped networks, the small crops
# made as blurred as the real ones are (--small-look / --real-det-small-look blurred).
if [ "${QOKS_REAL_BLURRED:-0}" = 1 ]; then
  det1="$work/real-sym5/symbol_detector_blend.onnx"
  cls1="$work/real-cls4s/symbol_classifier_blend.onnx"
  $py tools/models/pseudo_labels.py --det "$det1" --cls "$cls1" --out "$work/real-labels5" --procs 3 --near \
    --small-copies 2 --small-look blurred
  $py tools/models/train_symbols.py "${det[@]}" --det-resume "$det1" --real-det "$work/real-labels5/detector.pkl" \
    --real-det-share 0.5 --real-det-small 0.6 --real-det-small-look blurred --seed 207 \
    --work "$work/real-sym6" --out "$work/real-sym6"
  $py tools/models/train_symbols.py "${cls3[@]}" --cls-epochs 1 --cls-lr 2e-4 --cls-resume "$cls1" \
    --real-cls "$work/real-labels5/classifier.npz" --seed 304 --work "$work/real-cls5s" --out "$work/real-cls5s"
fi
# Tried, not shipped (see MODEL_CARD.md): the band detector taught the plates the real plate
# detector hands on, boxes that reach past the plate's ends (train_symbols.py --loose-ends: half the
# rendered plates cut 5-25 % of the width past each end, now and then a little short, with screw
# heads beside the end symbols and often a frame), a quarter of every batch real crops labelled by
# the band detector itself; 400 steps at 1e-4 from the band detector.
if [ "${QOKS_REAL_LOOSE:-0}" = 1 ]; then
  band="$work/real-band2/symbol_detector_blend.onnx"
  $py tools/models/pseudo_labels.py --det "$band" --cls "$work/real-cls4s/symbol_classifier_blend.onnx" \
    --out "$work/real-labels6" --procs 2 --near --limit 4000
  $py tools/models/train_symbols.py "${det[@]}" --plates-limit 800 --det-samples 4000 --det-iters 400 --det-lr 1e-4 \
    --bands 16 --det-resume "$band" --loose-ends 0.5 --real-det "$work/real-labels6/detector.pkl" \
    --real-det-share 0.25 --real-det-small 0.6 --seed 401 --work "$work/real-loose" --out "$work/real-loose"
fi
# Last, the band detector taught real Russian plates (shipped, see MODEL_CARD.md): those of
# train-detect's training split (the phone photos and the held-out fifth stay for measuring), each
# cut at its labelled box and 12 times more from a box loose at its ends as the plate detector's are
# (pseudo_labels.py --russian --loose-copies: the real screws, frames and car body beside the end
# symbols, the boxes read on the tight cut carried over; --fill-ends places a first letter or last
# region digit the detector missed), three times over beside labels of 4000 Kazakh training crops
# read by the same networks; a third of every batch real crops (0.4 of them made small), the rest
# rendered plates (the first 800); 1000 steps at 1e-4 from the band detector, BatchNorm fixed (the
# shipped detector before the round below).
band="$work/real-band2/symbol_detector_blend.onnx"
blend="$work/real-cls4s/symbol_classifier_blend.onnx"
$py tools/models/pseudo_labels.py --det "$band" --cls "$blend" --out "$work/real-labels7" --procs 2 --near --limit 4000
$py tools/models/pseudo_labels.py --det "$band" --cls "$blend" --out "$work/real-labels7ru" --procs 2 --russian \
  --near --fill-ends --loose-copies 12
$py tools/models/train_symbols.py "${det[@]}" --plates-limit 800 --det-samples 6000 --det-iters 1000 --det-lr 1e-4 \
  --bands 16 --det-resume "$band" --real-det "$work/real-labels7/detector.pkl" \
  --real-det "$work/real-labels7ru/detector.pkl:3" --real-det-share 0.35 --real-det-small 0.4 --seed 501 \
  --work "$work/real-ru" --out "$work/real-ru"
# Tried, not shipped (see MODEL_CARD.md): the same round with the Russian crops alone as real crops
# (no Kazakh labels, 0.3 of every batch, none made small).
if [ "${QOKS_REAL_RU_ONLY:-0}" = 1 ]; then
  $py tools/models/train_symbols.py "${det[@]}" --plates-limit 800 --det-samples 6000 --det-iters 1000 --det-lr 1e-4 \
    --bands 16 --det-resume "$band" --real-det "$work/real-labels7ru/detector.pkl:3" --real-det-share 0.3 \
    --real-det-small 0 --seed 502 --work "$work/real-ru2" --out "$work/real-ru2"
fi
# Last, the real-Russian detector one round more (shipped, see MODEL_CARD.md) with the rendered
# plates of plates-ru (make_all.sh: the ordinary Russian car plate three times in ten, its
# three-digit regions narrow and tall across the region field, screw heads beside its end symbols)
# in place of the first 800 of plates-train-own, beside the same real crops, 0.6 of them made small;
# 1000 steps at 1e-4 on bands, blended half way back toward the real-Russian detector.
$py tools/models/train_symbols.py "${det[@]}" --plates "$work/plates-ru" --plates-limit 800 --det-samples 6000 \
  --det-iters 1000 --det-lr 1e-4 --bands 16 --det-resume "$work/real-ru/symbol_detector.onnx" \
  --real-det "$work/real-labels7/detector.pkl" --real-det "$work/real-labels7ru/detector.pkl:3" \
  --real-det-share 0.35 --real-det-small 0.6 --seed 602 --work "$work/real-ru-plates" --out "$work/real-ru-plates"
$py tools/models/blend_weights.py --kind symbols-detector "$work/real-ru/symbol_detector.onnx" \
  "$work/real-ru-plates/symbol_detector.onnx" --share 0.5 --out "$work/real-ru-plates/symbol_detector_blend.onnx"
# Tried, not shipped (see MODEL_CARD.md): the same round with the first 800 plates of
# plates-train-own in place of plates-ru (the control of the rendered plates), blended the same way.
if [ "${QOKS_REAL_RU_PLATES_CONTROL:-0}" = 1 ]; then
  $py tools/models/train_symbols.py "${det[@]}" --plates-limit 800 --det-samples 6000 --det-iters 1000 --det-lr 1e-4 \
    --bands 16 --det-resume "$work/real-ru/symbol_detector.onnx" --real-det "$work/real-labels7/detector.pkl" \
    --real-det "$work/real-labels7ru/detector.pkl:3" --real-det-share 0.35 --real-det-small 0.6 --seed 602 \
    --work "$work/real-ru-control" --out "$work/real-ru-control"
  $py tools/models/blend_weights.py --kind symbols-detector "$work/real-ru/symbol_detector.onnx" \
    "$work/real-ru-control/symbol_detector.onnx" --share 0.5 --out "$work/real-ru-control/symbol_detector_blend.onnx"
fi
# Tried, not shipped (see MODEL_CARD.md, stage `real-kz-all`): that detector one round more on every
# Kazakh training crop: the labels of all of them read by the networks of the rounds above (not only
# the first 4000) and the Russian crops labelled the same way again, the round's options otherwise;
# not blended. Kazakh +2, the k-fold phone photos -3 (small).
if [ "${QOKS_REAL_KZ_ALL:-0}" = 1 ]; then
  $py tools/models/pseudo_labels.py --det "$work/real-ru-plates/symbol_detector_blend.onnx" --cls "$blend" \
    --out "$work/real-labels9" --procs 3 --near
  $py tools/models/pseudo_labels.py --det "$work/real-ru-plates/symbol_detector_blend.onnx" --cls "$blend" \
    --out "$work/real-labels9ru" --procs 2 --russian --near --fill-ends --loose-copies 12
  $py tools/models/train_symbols.py "${det[@]}" --plates "$work/plates-ru" --plates-limit 800 --det-samples 6000 \
    --det-iters 1000 --det-lr 1e-4 --bands 16 --det-resume "$work/real-ru-plates/symbol_detector_blend.onnx" \
    --real-det "$work/real-labels9/detector.pkl" --real-det "$work/real-labels9ru/detector.pkl:3" \
    --real-det-share 0.35 --real-det-small 0.6 --threads 2 --procs 1 --seed 603 --work "$work/real-kz-all" \
    --out "$work/real-kz-all"
fi
# Tried, not shipped (see MODEL_CARD.md): the classifier one epoch more for the small Kazakh crops,
# whose symbols the detector finds but the classifier is unsure of: labels of 6000 training crops
# read by the shipped networks with two small-crop copies of each crop read exactly (`--near
# --small-copies 2`), beside the symbols of 4000 views of the first 800 rendered plates; 1e-4,
# blended half way back.
if [ "${QOKS_REAL_CLS_SMALL:-0}" = 1 ]; then
  shipped_det="$work/real-ru-plates/symbol_detector_blend.onnx"
  $py tools/models/pseudo_labels.py --det "$shipped_det" --cls "$blend" --out "$work/real-labels8" --procs 2 --near \
    --small-copies 2 --limit 6000
  $py tools/models/train_symbols.py "${cls3[@]}" --plates-limit 800 --cls-plates 4000 --cls-epochs 1 --cls-lr 1e-4 \
    --cls-resume "$blend" --real-cls "$work/real-labels8/classifier.npz" --seed 701 --work "$work/real-cls5" \
    --out "$work/real-cls5"
  $py tools/models/blend_weights.py --kind classifier "$blend" "$work/real-cls5/symbol_classifier.onnx" --share 0.5 \
    --out "$work/real-cls5/symbol_classifier_blend.onnx"
fi
# Tried, not shipped (see MODEL_CARD.md, "Which symbol network confuses plates at camera size"):
# one round more from the shipped networks for plates at camera size (a 1080p camera's plates
# 90-200 pixels wide, the k-fold measure's camera frames), where the symbols detector, not the
# classifier, makes most of the confusions (a box at a screw or frame, an end symbol missed, two
# symbols merged): the real crops made small look as the camera films them (--real-det-small-look
# camera, plates.SMALL_CROP_LOOKS) beside the round's rendered plates; the classifier learns the
# real Russian plates' symbols (train-detect's training split, two camera-size copies of each plate
# read exactly) ten times over beside those of 4000 Kazakh crops (also with two camera-size copies)
# and of the first 800 rendered plates of plates-train-own; both blended half way back. It read as a
# control round with the "sharp" look did, and cost the full configuration 4 of the 82 phone photos.
if [ "${QOKS_REAL_CAMERA:-0}" = 1 ]; then
  shipped_det="$work/real-ru-plates/symbol_detector_blend.onnx"
  $py tools/models/pseudo_labels.py --det "$shipped_det" --cls "$blend" --out "$work/real-labels10" --procs 2 --near \
    --limit 4000 --small-copies 2 --small-look camera
  $py tools/models/pseudo_labels.py --det "$shipped_det" --cls "$blend" --out "$work/real-labels10ru" --procs 1 \
    --russian --near --fill-ends --loose-copies 12 --small-copies 2 --small-look camera
  $py tools/models/train_symbols.py "${det[@]}" --plates "$work/plates-ru" --plates-limit 800 --det-samples 6000 \
    --det-iters 1000 --det-lr 1e-4 --bands 16 --det-resume "$shipped_det" --real-det "$work/real-labels10/detector.pkl" \
    --real-det "$work/real-labels10ru/detector.pkl:3" --real-det-share 0.35 --real-det-small 0.6 \
    --real-det-small-look camera --threads 2 --procs 2 --seed 801 --work "$work/real-cam" --out "$work/real-cam"
  $py tools/models/blend_weights.py --kind symbols-detector "$shipped_det" "$work/real-cam/symbol_detector.onnx" \
    --share 0.5 --out "$work/real-cam/symbol_detector_blend.onnx"
  $py tools/models/train_symbols.py "${cls3[@]}" --plates-limit 800 --cls-plates 4000 --cls-epochs 1 --cls-lr 1e-4 \
    --cls-resume "$blend" --real-cls "$work/real-labels10/classifier.npz" \
    --real-cls "$work/real-labels10ru/classifier.npz:10" --threads 1 --procs 1 --seed 802 --work "$work/real-cls-cam" \
    --out "$work/real-cls-cam"
  $py tools/models/blend_weights.py --kind classifier "$blend" "$work/real-cls-cam/symbol_classifier.onnx" --share 0.5 \
    --out "$work/real-cls-cam/symbol_classifier_blend.onnx"
fi
