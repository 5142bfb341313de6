#!/usr/bin/env bash
# Every measure set of the model card read by one build of the engine, with the shipped networks,
# each with its own templates ("ru" or "kz") and with every country's, side by side on the
# machine's cores: the k-fold photos of both real Russian folders and their camera frames (the
# labels of `kfold_real.sh --shipped`), the real Kazakh validation crops with their boxes given and
# read whole, the real validation photos and crops, the synthetic banks (`eval_sets.py`, as
# `make_all.sh` writes them) and the sample scenes. Every plate's reading is kept (`plate_accuracy
# --verbose`) in OUT/SET.txt, the exact reads of each set in OUT/summary. A choice is made on these
# sets; the final fold is read once per shipped change (--final).
#
#   bash tools/models/measure_sets.sh BUILD OUT            every set but the final fold
#   bash tools/models/measure_sets.sh BUILD OUT --final    the final fold's photos and frames only
#   bash tools/models/measure_sets.sh --compare OUT1 OUT2  the two summaries side by side
#
# BUILD is a build folder with bin/plate_accuracy; the sets are read from $QOKS_MODELS_WORK
# (default /tmp/qoks-models): kfold/labels and eval, eval-choice, eval-test. $QOKS_MEASURE_JOBS
# (default: the machine's cores) runs that many sets at once.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

if [[ "${1:-}" == "--compare" ]]; then
  join <(sort "$2/summary") <(sort "$3/summary") |
    awk '{ printf "%-45s %-12s %-12s%s\n", $1, $2, $3, ($2 != $3 ? "  <<" : "") }'
  exit 0
fi
if (($# < 2)); then
  sed -n '2,19p' "$0"
  exit 2
fi
build=$(cd "$1" && pwd)
out=$2
final=0
[[ "${3:-}" == "--final" ]] && final=1
work=${QOKS_MODELS_WORK:-/tmp/qoks-models}
labels=$work/kfold/labels
mkdir -p "$out"
out=$(cd "$out" && pwd)

# One set a line: name, data configuration, labels, countries ("all" for every country), options.
sets=()
add() { sets+=("$1|$2|$3|$4|${5:-}"); }
for cfg in small full; do
  config=$root/data/zorvikdataconfig.json
  [[ $cfg == small ]] && config=$root/data/zorvikdataconfigsmall.json
  for folder in train-detect real-ru-phone; do
    for set in "$folder" "camera-$folder" "camera-check-$folder"; do
      ((final)) && set=$set-final
      for countries in ru all; do add "$set-$cfg-$countries" "$config" "$labels/$set.csv" "$countries"; done
    done
  done
  ((final)) && continue
  for countries in kz all; do
    add "kz-whole-$cfg-$countries" "$config" "$work/eval/kz-val/labels.csv" "$countries"
  done
  add "real-val-$cfg" "$config" "$work/eval/real-val/labels.csv" ru
  add "samples-$cfg" "$config" "$root/data/samples/labels.csv" all
  add "synthetic-whole-$cfg" "$config" "$work/eval/synth-crops/labels.csv" all
done
if ((!final)); then
  small=$root/data/zorvikdataconfigsmall.json
  for countries in kz all; do
    add "kz-given-$countries" "$small" "$work/eval/kz-val/labels.csv" "$countries" --given-boxes
  done
  add real-val-crops-given "$small" "$work/eval/real-val-crops/labels.csv" ru --given-boxes
  for bank in eval eval-choice eval-test; do
    add "synthetic-given-$bank" "$small" "$work/$bank/synth-crops/labels.csv" all --given-boxes
  done
fi
for entry in "${sets[@]}"; do
  IFS="|" read -r name _ file _ _ <<<"$entry"
  [[ -f $file ]] || { echo "missing labels of $name: $file" >&2; exit 1; }
done

# Each set on its own core; the engine takes its networks' relative paths from the repository.
read_set() {
  local name config file countries options
  IFS="|" read -r name config file countries options <<<"$1"
  local only=(--countries "$countries")
  [[ $countries == all ]] && only=()
  # shellcheck disable=SC2086 # the options are words
  "$build/bin/plate_accuracy" --config "$config" --labels "$file" "${only[@]}" $options --verbose \
    >"$out/$name.txt" 2>"$out/$name.log"
}
export -f read_set
export build out
printf '%s\n' "${sets[@]}" | xargs -d '\n' -P "${QOKS_MEASURE_JOBS:-$(nproc)}" -n 1 \
  bash -c 'read_set "$1"' _
for entry in "${sets[@]}"; do
  name=${entry%%|*}
  printf '%-45s %s\n' "$name" "$(awk '/^exact reads/ { print $3 "/" $5; exit }' "$out/$name.txt")"
done | sort >"$out/summary"
cat "$out/summary"
