#!/usr/bin/env bash
# Installs what is needed, builds the system and runs its main job on the bundled input.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=${QOKS_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOKS_BUILD_TESTS=OFF -DQOKS_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "$(nproc)"

echo "Built programs and libraries in $build/bin:"
ls "$build/bin"

echo "The whole system on the bundled clips (data/clips):"
"$build/bin/system_run" --work "${QOKS_RUN_WORK:-/tmp/qoks-system-run}"

echo
echo "Reading the bundled sample scenes (data/samples) with the engine's default data configuration:"
"$build/bin/plate_accuracy" --config data/zorvikdataconfigsmall.json --labels data/samples/labels.csv --verbose
