#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (address and undefined-behaviour sanitizers)
# and runs each of them on its seed corpus.
#
# Usage: scripts/fuzz.sh [seconds-per-target] [parallel-targets]
#   scripts/fuzz.sh            CI: 5 seconds per target, one after another
#   scripts/fuzz.sh 14400 2    a long campaign: 4 hours per target, two at a time
#
# The seeds stay as they are in fuzz/corpus/<target>/; what a run finds on top of them goes to
# <build>/corpus/<target>/ and crashes to <build>/findings/<target>/. Each target's log (with its
# execution count) is <build>/logs/<target>.log. Fails when any target finds a fault.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-5}
parallel=${2:-1}
build=${QOKS_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${QOKS_FUZZ_BUILD_JOBS:-$(nproc)}

targets=(engine_image_fuzzer engine_readers_fuzzer tracker_json_fuzzer cipher_fuzzer
         config_documents_fuzzer quilden_routes_fuzzer data_input_fuzzer
         recognition_reply_fuzzer)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DQOKS_FUZZ=ON -DQOKS_SANITIZE=ON -DQOKS_BUILD_TESTS=OFF -DQOKS_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# Their own options, not the test suite's: objects made once per process and kept to its end
# (the engine, the served routes) are not leaks of an input.
export ASAN_OPTIONS=${QOKS_FUZZ_ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The programs' runtime folder (named locks, shared blocks) stays inside the build folder.
export QOKS_RUNTIME_DIR=$PWD/$build/runtime
mkdir -p "$QOKS_RUNTIME_DIR" "$build/logs"

run_target() {
  local target=$1
  local corpus=$build/corpus/$target findings=$build/findings/$target
  mkdir -p "$corpus" "$findings"
  # -rss_limit_mb: an input that makes a target hold more than this is a finding too.
  if "$build/fuzz/$target" "$corpus" "fuzz/corpus/$target" -max_total_time="$seconds" \
      -rss_limit_mb=2048 -timeout=30 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$findings/" >"$build/logs/$target.log" 2>&1; then
    echo "$target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$target.log" |
                     grep -o '[0-9]*$') executions, no finding"
  else
    echo "$target: FAULT FOUND, see $build/logs/$target.log and $findings/"
    return 1
  fi
}

failed=0
running=0
for target in "${targets[@]}"; do
  run_target "$target" &
  running=$((running + 1))
  if ((running >= parallel)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
