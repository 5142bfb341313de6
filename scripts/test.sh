#!/usr/bin/env bash
# Installs what is needed, checks that every source is formatted, builds everything with the
# address and undefined-behaviour sanitizers, checks the lock rules, runs the whole test suite in parallel and runs every fuzz
# target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# Every source as the root .clang-format writes it (bash scripts/format.sh formats them).
bash scripts/format.sh --check

jobs=$(nproc)
build=${QOKS_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOKS_SANITIZE=ON \
      -DQOKS_BUILD_BENCHMARKS=ON
cmake --build "$build" -j "$jobs"

# The lock rules of every source of the build, checked by clang's thread-safety analysis.
python3 scripts/thread_safety.py "$build" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/.ci/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest -j "$jobs" --output-on-failure --timeout 900

# Every fuzz target for a few seconds on its seed corpus (scripts/fuzz.sh runs them longer).
cd ..
QOKS_FUZZ_BUILD_DIR=${QOKS_FUZZ_BUILD_DIR:-build-fuzz} bash scripts/fuzz.sh 5 "$jobs"
