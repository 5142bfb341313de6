#!/usr/bin/env bash
# Regenerates the engine's three networks from scratch: renders the synthetic plates, checks that
# the training inputs match the engine's, trains the plate detector and the two symbol networks,
# exports them as ONNX into data/models/ and measures the engine with them.
#
#   bash tools/models/make_all.sh            (takes a few hours on 3 CPU threads)
#
# Needs: scripts/install-deps.sh --training, and the labelled real photos in ../shared/data (or
# $QOKS_REAL_DATA). Scratch data goes to $QOKS_MODELS_WORK (default /tmp/qoks-models). Every seed
# is fixed; torch and OpenCV run on CPU.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
work=${QOKS_MODELS_WORK:-/tmp/qoks-models}
build=${QOKS_MODELS_BUILD:-$work/build}
py=/usr/bin/python3
export OMP_WAIT_POLICY=PASSIVE
mkdir -p "$work"

echo "== the final test fold of the real Russian photos, read by no training"
$py tools/models/realdata.py

echo "== tools"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOKS_BUILD_TESTS=OFF -DQOKS_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j 3 --target render_plate model_inputs plate_accuracy

echo "== synthetic plates"
$py tools/models/make_plates.py --render "$build/bin/render_plate" --templates data/platetemplates.json \
  --out "$work/plates-train" --count 2400 --seed 1
$py tools/models/make_plates.py --render "$build/bin/render_plate" --templates data/platetemplates.json \
  --out "$work/plates-heldout" --count 400 --seed 2
# Two larger held-out banks: one whose camera views choose between training runs, one that only
# measures the networks chosen (exact reads move by a point between sets of 360 crops). Their
# symbols stand at their own heights (the renderer draws a block at its tallest symbol's, so the
# smaller letters of real plates would come out as tall as the digits, and the engine's template
# matching, which knows the letters smaller, would take such a plate for another layout).
$py tools/models/make_plates.py --render "$build/bin/render_plate" --templates data/platetemplates.json \
  --out "$work/plates-choice" --count 2000 --seed 4 --own-heights
$py tools/models/make_plates.py --render "$build/bin/render_plate" --templates data/platetemplates.json \
  --out "$work/plates-test" --count 2000 --seed 5 --own-heights
# More distinct readings for the symbols detector's last stages and the classifier (the first 2400
# are those above).
$py tools/models/make_plates.py --render "$build/bin/render_plate" --templates data/platetemplates.json \
  --out "$work/plates-train-8000" --count 8000 --seed 1
# Other readings with the letters at their own heights, for the last stages of both symbol networks.
$py tools/models/make_plates.py --render "$build/bin/render_plate" --templates data/platetemplates.json \
  --out "$work/plates-train-own" --count 8000 --seed 6 --own-heights
# Readings in which the ordinary Russian car plate comes often (three in ten), drawn as real plates
# print it: three-digit regions narrow and tall across the region field, screw heads beside the
# first letter and the last digit (the symbols detector's last round, make_real.sh).
$py tools/models/make_plates.py --render "$build/bin/render_plate" --templates data/platetemplates.json \
  --out "$work/plates-ru" --count 1000 --seed 8 --own-heights --ordinary-share 0.3 --narrow-regions --end-screws 0.8

echo "== training inputs against the engine's"
$py tools/models/parity.py --tool "$build/bin/model_inputs" --plates "$work/plates-heldout" --size 192
$py tools/models/parity.py --tool "$build/bin/model_inputs" --plates "$work/plates-heldout" --size 224

echo "== plate detector"
# Every stage learns from all the labelled real Russian photos of both folders (--real all: train-detect
# and real-ru-phone, the phone photos' boxes widened as realdata.detector_boxes says); the k-fold
# measure (kfold_real.sh) trains the same stages on four fifths of them and reads the fifth. The
# stages themselves are listed in detector_stages.sh.
source tools/models/detector_stages.sh
plates=$work/plates-train
stage() { train_stage "$work" "$@"; }
# each part with the threads its network is worth
for part in shared:3 small:2 full:2 micro:1 nano:1; do
  trainer=($py tools/models/train_detector.py --real all --threads "${part#*:}")
  detector_stages "${part%:*}"
done
for size in small full micro nano; do
  cp "$(detector_shipped_network "$work" "$size")" data/models/
done

echo "== symbols detector and classifier"
sym=(--plates "$work/plates-train" --heldout "$work/plates-heldout")
# Stage 1: detector (objectness target 1) with a first classifier.
$py tools/models/train_symbols.py "${sym[@]}" --det-samples 12000 --cls-plates 8000 --det-iters 2000 \
  --cls-epochs 8 --objectness one --seed 23 --work "$work/sym1" --out "$work/sym1"
# Stages 2 and 3: the detector's objectness learns box quality.
$py tools/models/train_symbols.py "${sym[@]}" --only detector --objectness iou --det-resume "$work/sym1/symbol_detector.pt" \
  --det-lr 2e-3 --det-samples 9000 --det-iters 900 --seed 25 --work "$work/sym2" --out "$work/sym2"
$py tools/models/train_symbols.py "${sym[@]}" --only detector --objectness iou --det-resume "$work/sym2/symbol_detector.pt" \
  --det-lr 1.5e-3 --det-samples 12000 --det-iters 1500 --seed 26 --work "$work/sym3" --out "$work/sym3"
# Stages 4 and 5: 8000 readings, narrow symbols taught with boxes at least 7 pixels wide; stage 5
# shows plates with a narrow letter "I" five times as often.
sym8=(--plates "$work/plates-train-8000" --heldout "$work/plates-heldout" --only detector --objectness iou
  --det-samples 20000)
$py tools/models/train_symbols.py "${sym8[@]}" --det-resume "$work/sym3/symbol_detector.pt" --det-lr 2e-3 \
  --det-iters 4000 --seed 27 --work "$work/sym4" --out "$work/sym4"
$py tools/models/train_symbols.py "${sym8[@]}" --det-resume "$work/sym4/symbol_detector.pt" --det-lr 1.5e-3 \
  --det-iters 3500 --det-narrow-boost 5 --seed 28 --work "$work/sym5" --out "$work/sym5"
# Stage 6: the same network at input 224 (plate images 224 wide: narrow symbols and close region
# digits get more pixels), from stage 5's weights.
$py tools/models/train_symbols.py "${sym8[@]}" --det-samples 14000 --size 224 --det-resume "$work/sym5/symbol_detector.pt" \
  --det-lr 1e-3 --det-iters 1800 --det-narrow-boost 5 --seed 29 --threads 7 --procs 7 --work "$work/sym6" --out "$work/sym6"
# Stage 7: half of the plates show the screw heads of their mount beside the symbols (real plates
# do; the detector had taken one for a letter).
$py tools/models/train_symbols.py "${sym8[@]}" --det-samples 16000 --size 224 --det-resume "$work/sym6/symbol_detector.pt" \
  --det-lr 1e-3 --det-iters 2400 --det-narrow-boost 5 --bolts 0.5 --seed 30 --threads 6 --procs 6 --work "$work/sym7" \
  --out "$work/sym7"
# Stages 8-10: a narrow "I" is found more often when objectness learns the IoU of boxes widened to
# 12 pixels (a narrow box a pixel off no longer scores low); readings with a symbol cut by its
# drawer are left out; the last stage shows screw heads on four plates in five.
sym224=("${sym8[@]}" --size 224 --det-narrow-boost 5 --drop-clipped --obj-min-width 12 --threads 7 --procs 7)
$py tools/models/train_symbols.py "${sym224[@]}" --det-samples 16000 --det-resume "$work/sym7/symbol_detector.pt" \
  --det-lr 1e-3 --det-iters 2400 --bolts 0.5 --seed 35 --work "$work/sym8" --out "$work/sym8"
$py tools/models/train_symbols.py "${sym224[@]}" --det-samples 16000 --det-resume "$work/sym8/symbol_detector.pt" \
  --det-lr 5e-4 --det-iters 2400 --bolts 0.5 --seed 36 --work "$work/sym9" --out "$work/sym9"
$py tools/models/train_symbols.py "${sym224[@]}" --det-samples 14000 --det-resume "$work/sym9/symbol_detector.pt" \
  --det-lr 4e-4 --det-iters 2000 --bolts 0.8 --seed 37 --work "$work/sym10" --out "$work/sym10"
# Stage 11: a box's cells lie within one stride of its centre (--center-radius 1), so the cells at a
# symbol's edge, beside the next symbol, stay negative and learn no box straddling the two (on
# two-line plates the engine keeps overlapping neighbours, and such a box was read as an extra
# symbol); negative cells whose box scores as a false one count five times in the objectness loss
# (--hard-negative-weight), the cells of a narrow "I" five times in every loss (--narrow-weight).
$py tools/models/train_symbols.py "${sym224[@]}" --det-samples 14000 --det-resume "$work/sym10/symbol_detector.pt" \
  --det-lr 1e-3 --det-iters 4000 --bolts 0.8 --center-radius 1 --hard-negative-weight 5 --narrow-weight 5 --seed 73 \
  --work "$work/sym11" --out "$work/sym11"
# The shipped classifier: more plates and canvases, symbol boxes with the errors of the symbols
# detector (a quarter larger; narrow symbols' boxes widened half of the time as the detector learns
# them), plus the symbols the stage 3 detector finds on the real training crops; then two shorter
# runs on fresh canvases with the detector's own box errors.
cls=(--plates "$work/plates-train-8000" --heldout "$work/plates-heldout" --only classifier --cls-widths 24,48,96
     --cls-hidden 192 --cls-widen 0.5 --cls-real "$work/sym3/symbol_detector.onnx" --threads 2)
$py tools/models/train_symbols.py "${cls[@]}" --cls-plates 24000 --cls-epochs 12 --cls-jitter 1.25 --seed 24 \
  --work "$work/cls1" --out "$work/cls1"
$py tools/models/train_symbols.py "${cls[@]}" --cls-resume "$work/cls1/classifier.pt" --cls-lr 1e-3 --cls-plates 12000 \
  --cls-epochs 4 --seed 27 --heldout-seed 25 --work "$work/cls2" --out "$work/cls2"
$py tools/models/train_symbols.py "${cls[@]}" --cls-resume "$work/cls2/classifier.pt" --cls-lr 5e-4 --cls-plates 12000 \
  --cls-epochs 4 --seed 28 --heldout-seed 25 --threads 3 --work "$work/cls3" --out "$work/cls3"
# Stages 4 and 5: plate images 224 wide as the engine now makes them, screw heads on half of the
# plates, real symbols found by the stage 6 detector; stage 5 leaves out readings with a cut symbol.
cls224=(--plates "$work/plates-train-8000" --heldout "$work/plates-heldout" --only classifier --cls-widths 24,48,96
        --cls-hidden 192 --cls-widen 0.5 --cls-real "$work/sym6/symbol_detector.onnx" --size 224 --bolts 0.5
        --cls-plates 12000 --cls-epochs 4 --heldout-seed 25 --threads 2 --procs 2)
$py tools/models/train_symbols.py "${cls224[@]}" --cls-resume "$work/cls3/classifier.pt" --cls-lr 5e-4 --seed 31 \
  --work "$work/cls4" --out "$work/cls4"
$py tools/models/train_symbols.py "${cls224[@]}" --cls-resume "$work/cls4/classifier.pt" --cls-lr 3e-4 --seed 32 \
  --drop-clipped --work "$work/cls5" --out "$work/cls5"
# Stage 6: box errors a quarter larger, the real training symbols found by the stage 11 detector.
$py tools/models/train_symbols.py "${cls224[@]}" --cls-resume "$work/cls5/classifier.pt" --cls-lr 3e-4 --seed 33 \
  --drop-clipped --cls-jitter 1.25 --cls-real "$work/sym11/symbol_detector.onnx" --work "$work/cls6" --out "$work/cls6"
# Stage 12 of the detector and stage 7 of the classifier: the readings drawn with their letters at
# their own heights (smaller than the digits where the template says so, as on real plates), no
# reading with a symbol the renderer cut.
own=(--plates "$work/plates-train-own" --drop-clipped-by-renderer --threads 4 --procs 4)
$py tools/models/train_symbols.py "${sym224[@]}" "${own[@]}" --det-samples 20000 --bolts 0.8 --center-radius 1 \
  --hard-negative-weight 5 --narrow-weight 5 --det-resume "$work/sym11/symbol_detector.pt" --det-lr 5e-4 \
  --det-iters 4000 --seed 91 --work "$work/sym12" --out "$work/sym12"
$py tools/models/train_symbols.py "${cls224[@]}" "${own[@]}" --cls-real "$work/sym11/symbol_detector.onnx" \
  --cls-resume "$work/cls6/classifier.pt" --cls-lr 3e-4 --cls-jitter 1.25 --seed 41 --work "$work/cls7" --out "$work/cls7"
# Stage 13: block boxes taught a fifth of their height larger on every side and none for a block of
# one symbol (the engine's suppression of overlapping boxes ignores classes: a tight box around a
# block of two symbols took one of them away).
$py tools/models/train_symbols.py "${sym224[@]}" "${own[@]}" --det-samples 20000 --bolts 0.8 --center-radius 1 \
  --hard-negative-weight 5 --narrow-weight 5 --det-resume "$work/sym12/symbol_detector.pt" --det-lr 5e-4 \
  --det-iters 4000 --block-pad 0.2 --seed 93 --work "$work/sym13" --out "$work/sym13"
# Last, the symbol networks learn from real Kazakh crops the networks read (make_real.sh: labels
# from the crops read exactly or nearly so; the classifier two rounds blended back toward stage 7's
# weights, then both networks two rounds on crops also made to look small, blended half way back;
# then the symbols detector on the bands of the canvas the engine runs it on; last, that detector
# on real Russian plates cut loose at their ends, and a round more beside rendered plates in which the
# ordinary Russian plate comes often).
bash tools/models/make_real.sh "$work/sym13/symbol_detector.onnx" "$work/cls7/symbol_classifier.onnx"
cp "$work/real-ru-plates/symbol_detector_blend.onnx" data/models/symbol_detector.onnx
cp "$work/real-cls4s/symbol_classifier_blend.onnx" data/models/symbol_classifier.onnx
# The 8-bit ranges of the plate detectors and the classifier, which read every model-card set within
# one plate of float in 8 bits, the full detector excepted (the model card's "Runtimes"):
# calibrated on training data only, each range clipped at a high percentile of its magnitudes
# (the classifier's at the 99.99th; each plate detector's as detector_stages.sh says). The
# symbols detector (stage real-ru-plates) stays float: in 8 bits it lost 2 to 6 reads on some set
# however calibrated.
$py tools/models/calibrate_int8.py --tool "$build/bin/plate_accuracy" --bank "$work/plates-train-own" \
  --percentile 99.99 --networks classifier
for size in small full micro nano; do
  # shellcheck disable=SC2086 # the options are words
  $py tools/models/calibrate_int8.py --tool "$build/bin/plate_accuracy" --bank "$work/plates-train-own" \
    --config "$(detector_data_config "$size")" --networks detector --work "$work/int8-$size" \
    ${detector_calibration[$size]}
done

echo "== accuracy"
# also draws the repository's sample scenes (data/samples) from the held-out readings
$py tools/models/eval_sets.py --heldout "$work/plates-heldout" --out "$work/eval" --samples data/samples --sample-count 10
for cfg in zorvikdataconfig zorvikdataconfigsmall zorvikdataconfigmicro zorvikdataconfignano; do
  echo "-- $cfg: real validation photos"
  "$build/bin/plate_accuracy" --config "data/$cfg.json" --labels "$work/eval/real-val/labels.csv" --countries ru
done
echo "-- real Russian plate crops of the validation photos, plate boxes given"
"$build/bin/plate_accuracy" --config data/zorvikdataconfigsmall.json --labels "$work/eval/real-val-crops/labels.csv" \
  --countries ru --given-boxes
echo "-- real Kazakh plate crops, validation texts, plate boxes given"
"$build/bin/plate_accuracy" --config data/zorvikdataconfigsmall.json --labels "$work/eval/kz-val/labels.csv" \
  --countries kz --given-boxes
$py tools/models/eval_sets.py --heldout "$work/plates-choice" --out "$work/eval-choice" --seed 51
$py tools/models/eval_sets.py --heldout "$work/plates-test" --out "$work/eval-test" --seed 61
for set in eval eval-choice eval-test; do
  echo "-- held-out synthetic plate crops ($set), plate boxes given (symbol networks alone)"
  "$build/bin/plate_accuracy" --config data/zorvikdataconfigsmall.json --labels "$work/$set/synth-crops/labels.csv" \
    --given-boxes
done
echo "-- held-out synthetic plate crops, whole engine"
"$build/bin/plate_accuracy" --config data/zorvikdataconfigsmall.json --labels "$work/eval/synth-crops/labels.csv"
echo "-- real Russian photos of both folders, whole engine (the k-fold measure's sets, the networks above)"
bash tools/models/kfold_real.sh --shipped
