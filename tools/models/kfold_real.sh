#!/usr/bin/env bash
# The k-fold measure of the whole engine (plate detector box, rectifier, symbol networks, templates)
# on the real Russian photos of ../shared/data/train-detect and ../shared/data/real-ru-phone. A
# final test fold is set apart once (realdata.is_final, about a fifth of each folder): no training,
# threshold or choice reads it. Every other photo falls in one of five folds (realdata.fold_of: by
# the photo's name, by the plate text for the phone photos); the plate detectors of a fold are
# trained from the start, as make_all.sh trains the shipped ones, on the photos of the other four
# folds of both folders, and read that fold; the final fold is read by detectors trained so on
# every k-fold photo (train_detector.py --real all, as make_all.sh's). Each detector is read as
# make_all.sh ships it (detector_shipped_network: full's boxes made taller), in float and in 8 bits
# as the shipped one runs (a copy calibrated as make_all.sh calibrates the shipped detector: on
# training data, so its ranges see some of train-detect's k-fold photos, its weights none; sets
# "CONFIG-int8"). Choose on the k-fold figure;
# the final fold's is reported beside it, once per shipped change. Each folder is reported apart,
# the k-fold and the final fold apart, each also scaled into 1920 x 1080 camera frames
# (eval_sets.camera_frame, plates 90-200 pixels wide; three frames a photo, and a check draw of six
# more, "camera-check-": a choice made on the camera frames must hold there too), and the photos
# also with every country's templates on: exact reads, plate found (detection recall), the misread
# patterns (box short of the plate left or right, leading letter dropped, region digit lost, other)
# and how much of each plate the detector's box covers. Every plate's reading and box is kept in $QOKS_MODELS_WORK/kfold/reads/
# (SET-CONFIG-COUNTRIES[-shipped].txt) for compare_boxes.py.
#
#   bash tools/models/kfold_real.sh             trains the five folds' "small" plate detectors
#                                               and measures them, then the "full" ones (hours)
#   bash tools/models/kfold_real.sh --shipped   measures the shipped networks only (minutes): their
#                                               plate detectors learnt from every k-fold photo of
#                                               both folders, their symbol networks from
#                                               train-detect's training split: on the k-fold photos
#                                               what they learnt, not what carries over (that is the
#                                               k-fold figure); on the final fold what carries over
#
#   bash tools/models/kfold_real.sh --store     copies the trained fold detectors of each configuration
#                                               whose six are all trained (as read: the network
#                                               make_all.sh would ship, and its 8-bit ranges) into
#                                               tools/models/kfold-detectors/, to be committed
#   bash tools/models/kfold_real.sh --stored    measures the fold detectors stored there (minutes):
#                                               the k-fold figure of an engine change without
#                                               training them again, as long as the detector's
#                                               recipe is the one they were trained with
#
# The symbol networks are the shipped ones in both cases (data/models). Scratch data goes to
# $QOKS_MODELS_WORK/kfold (default /tmp/qoks-models/kfold); $QOKS_TRAIN_THREADS (default 4) caps
# the threads training uses and $QOKS_KFOLD_SIDE_BY_SIDE (default 2) how many folds train at once,
# each on an equal share of them. A stage that finished (its detector_metrics.json written) is not
# trained again and one that was stopped goes on from its last progress file (train_detector.py),
# so a run that was stopped goes on where it stopped. The rendered plates of
# make_all.sh ($QOKS_MODELS_WORK/plates-train, and plates-train-own for the calibration) are drawn
# when missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
work=${QOKS_MODELS_WORK:-/tmp/qoks-models}
build=${QOKS_MODELS_BUILD:-$work/build}
kwork=$work/kfold
py=/usr/bin/python3
threads=${QOKS_TRAIN_THREADS:-4}
side=${QOKS_KFOLD_SIDE_BY_SIDE:-2}
export OMP_WAIT_POLICY=PASSIVE
shipped=0 store=0 stored=0
case "${1:-}" in
--shipped) shipped=1 ;;
--store) store=1 ;;
--stored) stored=1 ;;
"") ;;
*)
  echo "usage: kfold_real.sh [--shipped | --store | --stored] (unknown option \"$1\"; no option trains)" >&2
  exit 2
  ;;
esac
# The fold detectors kept in the repository (--store, --stored): DIR/foldK/plate_detector_PART.onnx
# and its .int8.json, K 0-4 and "final".
kept=$root/tools/models/kfold-detectors
mkdir -p "$kwork"

echo "== the final test fold of the real Russian photos, read by no training"
$py tools/models/realdata.py

echo "== tools"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOKS_BUILD_TESTS=OFF -DQOKS_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j 3 --target render_plate plate_accuracy

# One data configuration per fold and configuration: the fold's plate detector, the shipped symbol
# networks and templates (absolute paths: the engine takes relative ones from its working folder).
fold_config() {
  local fold=$1 name=$2 detector=$3
  mkdir -p "$kwork/fold$fold"
  printf '{"versionconfig":2,"detectionmodelpath":"%s","symbolsdetectmodelpath":"%s","classificationmodelpath":"%s","templatesfile":"%s","batchSize":1,"mode":0}\n' \
    "$detector" "$root/data/models/symbol_detector.onnx" "$root/data/models/symbol_classifier.onnx" \
    "$root/data/platetemplates.json" >"$kwork/fold$fold/$name.json"
}

# The 8-bit copy of a detector: int8/ in the detector's folder, its ranges beside it (.int8.json).
int8_copy() {
  echo "$(dirname "$1")/int8/${1##*/}"
}
# A fold's detector in 8 bits: its copy (int8_copy), calibrated again whenever the detector changed,
# and the data configuration PART-int8 that reads it.
int8_config() {
  local fold=$1 part=$2 detector=$3
  local copy dir
  copy=$(int8_copy "$detector")
  dir=$(dirname "$copy")
  mkdir -p "$dir"
  fold_config "$fold" "$part-int8" "$copy"
  if cmp -s "$detector" "$copy" && [[ -f ${copy%.onnx}.int8.json ]]; then return; fi
  cp "$detector" "$copy"
  rm -f "${copy%.onnx}.int8.json"
  echo "-- calibrating fold $fold's $part detector"
  # shellcheck disable=SC2086 # the options are words
  $py tools/models/calibrate_int8.py --tool "$build/bin/plate_accuracy" --bank "$work/plates-train-own" \
    --config "$kwork/fold$fold/$part-int8.json" --networks detector --work "$dir/work" \
    ${detector_calibration[$part]} >>"$kwork/calibrate.log" 2>&1
}

# The plate detector stages (detector_stages.sh) for one configuration ("small": the shared stages,
# then small's; "full": full's, from the shared det3), on the photos outside one fold (0..4), or
# for "final" on every k-fold photo (the final test fold's detectors).
source tools/models/detector_stages.sh
plates=$work/plates-train
# The folds' names: 0 to $folds - 1, then "final".
fold_names() {
  local k
  for ((k = 0; k < folds; ++k)); do echo "$k"; done
  echo final
}
# The training folder of a fold.
fold_work() {
  if [[ $1 == final ]]; then echo "$kwork/final"; else echo "$kwork/fold$1"; fi
}
train_fold() {
  local fold=$1 t=$2 part=$3
  local w
  w=$(fold_work "$fold")
  local trainer=($py tools/models/train_detector.py --real fold --fold "$fold" --threads "$t" --workers 1)
  if [[ $fold == final ]]; then
    trainer=($py tools/models/train_detector.py --real all --threads "$t" --workers 1)
  fi
  # a stage that finished in an earlier run is not trained again
  stage() {
    if [[ -f $w/$1/detector_metrics.json ]]; then
      echo "$1: finished in an earlier run"
      return
    fi
    train_stage "$w" "$@"
  }
  if [[ $part == small ]]; then detector_stages shared; fi
  detector_stages "$part"
}

# The whole engine over both folders with the given configurations ("small", "full"): the k-fold
# photos, then the final test fold; each as photographed and in camera frames (templates of "ru"),
# and as photographed with every country's templates.
read_photos() {
  echo "== whole engine on the real Russian photos"
  local part folder entry set countries cfg config labels reads networks=", fold detectors" tag=""
  if ((shipped)); then networks=", shipped networks" tag=-shipped; fi
  mkdir -p "$kwork/reads"
  for part in "" -final; do
    for folder in train-detect real-ru-phone; do
      for entry in "$folder$part:ru" "camera-$folder$part:ru" "camera-check-$folder$part:ru" "$folder$part:all"; do
        set=${entry%:*} countries=${entry#*:}
        for cfg in "$@"; do
          config=$(detector_data_config "${cfg%-int8}")
          labels=$kwork/labels/$set-$cfg.csv
          if ((shipped)); then labels=$kwork/labels/$set.csv; fi
          echo "-- $set, $cfg, countries $countries$networks"
          local only=(--countries ru)
          [[ $countries == all ]] && only=()
          # the per-plate lines kept for compare_boxes.py, the totals printed
          reads=$kwork/reads/$set-$cfg-$countries$tag.txt
          "$build/bin/plate_accuracy" --config "$config" --labels "$labels" "${only[@]}" --verbose >"$reads"
          grep -v '^/' "$reads"
        done
      done
    done
  done
}

# The labels of the given configurations' fold detectors (their data configurations written by
# fold_config), then every set read with them.
read_folds() {
  local names
  names=$(IFS=,; echo "$*")
  $py tools/models/eval_sets.py --kfold "$kwork/labels" --fold-config "$kwork/fold{fold}/{config}.json" \
    --final-config "$kwork/foldfinal/{config}.json" --config-names "$names"
  read_photos "$@"
}

folds=$($py -c 'import sys; sys.path.insert(0, "tools/models"); import realdata; print(realdata.FOLDS)')
if ((shipped)); then
  $py tools/models/eval_sets.py --kfold "$kwork/labels"
  read_photos small full
  exit 0
fi
if ((store)); then
  for part in small full; do
    missing=0
    for fold in $(fold_names); do
      [[ -f $(fold_work "$fold")/${detector_shipped_stage[$part]}/detector_metrics.json ]] || missing=1
    done
    if ((missing)); then
      echo "$part: not every fold's detector is trained; nothing stored"
      continue
    fi
    for fold in $(fold_names); do
      net=$(detector_shipped_network "$(fold_work "$fold")" "$part")
      int8_config "$fold" "$part" "$net"
      copy=$(int8_copy "$net")
      mkdir -p "$kept/fold$fold"
      cp "$copy" "$kept/fold$fold/plate_detector_$part.onnx"
      cp "${copy%.onnx}.int8.json" "$kept/fold$fold/plate_detector_$part.int8.json"
    done
    echo "$part: the fold detectors stored in $kept"
  done
  exit 0
fi
if ((stored)); then
  # Each stored detector read as trained (a copy without its ranges, in float) and in 8 bits.
  parts=()
  for part in small full; do
    [[ -f $kept/fold0/plate_detector_$part.onnx ]] || continue
    for fold in $(fold_names); do
      copy=$kwork/stored/fold$fold
      mkdir -p "$copy/int8"
      cp "$kept/fold$fold/plate_detector_$part.onnx" "$copy/"
      cp "$kept/fold$fold/plate_detector_$part".{onnx,int8.json} "$copy/int8/"
      fold_config "$fold" "$part" "$copy/plate_detector_$part.onnx"
      fold_config "$fold" "$part-int8" "$copy/int8/plate_detector_$part.onnx"
    done
    parts+=("$part" "$part-int8")
  done
  if ((${#parts[@]} == 0)); then
    echo "no fold detectors stored in $kept (kfold_real.sh --store)" >&2
    exit 1
  fi
  read_folds "${parts[@]}"
  exit 0
fi
# the rendered plates of the training (make_all.sh's) and of the calibration, when missing
for bank in "plates-train --count 2400 --seed 1" "plates-train-own --count 8000 --seed 6 --own-heights"; do
  read -r name options <<<"$bank"
  if ! compgen -G "$work/$name/*.png" >/dev/null; then
    # shellcheck disable=SC2086 # the options are words
    $py tools/models/make_plates.py --render "$build/bin/render_plate" --templates data/platetemplates.json \
      --out "$work/$name" $options
  fi
done
# "small" first: its figure is printed hours before the wider "full" detectors are trained.
per=$((threads / side > 0 ? threads / side : 1))
for part in small full; do
  echo "== $part plate detectors of the $folds folds and of the final test fold"
  # A pool of $side folds: the next fold starts as soon as any running one ends (folds take
  # different times: one may be resumed near its end while the other starts from nothing).
  running=0
  for name in $(fold_names); do
    if ((running == side)); then
      wait -n
      running=$((running - 1))
    fi
    train_fold "$name" "$per" "$part" >>"$kwork/train-fold$name.log" 2>&1 &
    running=$((running + 1))
  done
  while ((running > 0)); do
    wait -n
    running=$((running - 1))
  done
  for fold in $(fold_names); do
    net=$(detector_shipped_network "$(fold_work "$fold")" "$part")
    fold_config "$fold" "$part" "$net"
    int8_config "$fold" "$part" "$net"
  done
  read_folds "$part" "$part-int8"
done
