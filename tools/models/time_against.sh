#!/usr/bin/env bash
# The engine's time per frame against an earlier revision's, on this machine: `engine_bench`
# BM_SampleScenes/onednn (the sample scenes through the whole engine, one thread) with the shipped
# small and full data configurations of each revision (its own networks and templates) and with the
# fixture networks, each revision's run in turn on one core, ROUNDS times. Times taken on different
# machines or apart in time do not compare; these do.
#
#   bash tools/models/time_against.sh REV [ROUNDS]     (ROUNDS default 3)
#
# REV is checked out in $QOKS_MODELS_WORK/time/REV (a detached worktree, removed after) and built
# there with this checkout in $QOKS_MODELS_WORK/time/build-*; $QOKS_TIME_CPU (default the last
# core) is the core both run on. Prints one line a run: revision, data configuration, the median of
# three repetitions in ms.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
if (($# < 1)); then
  sed -n '2,13p' "$0"
  exit 2
fi
rev=$(git rev-parse --short "$1")
rounds=${2:-3}
work=${QOKS_MODELS_WORK:-/tmp/qoks-models}/time
cpu=${QOKS_TIME_CPU:-$(($(nproc) - 1))}
mkdir -p "$work"
old=$work/$rev
git worktree remove --force "$old" 2>/dev/null || true
git worktree add -q --detach "$old" "$rev"
trap 'git -C "$root" worktree remove --force "$old"' EXIT

build() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOKS_BUILD_TESTS=OFF \
    -DQOKS_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$2" -j "$(nproc)" --target engine_bench >/dev/null
}
build "$old" "$work/build-$rev"
build "$root" "$work/build-head"

# One run: the bench from the revision's folder, so that its data configurations' relative network
# paths resolve there.
run() {
  local name=$1 dir=$2 bench=$3 config=$4
  local env=()
  [[ $config != fixture ]] && env=(QOKS_BENCH_DATACONFIG="data/zorvikdataconfig${config/full/}.json")
  (cd "$dir" && env "${env[@]}" taskset -c "$cpu" "$bench" --benchmark_filter='BM_SampleScenes/onednn$' \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null) |
    awk -v n="$name" -v c="$config" '/_median/ { print n, c, $2 " ms" }'
}
for ((r = 0; r < rounds; ++r)); do
  for config in small full fixture; do
    run "$rev" "$old" "$work/build-$rev/bench/engine_bench" "$config"
    run HEAD "$root" "$work/build-head/bench/engine_bench" "$config"
  done
done
