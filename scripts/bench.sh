#!/usr/bin/env bash
# Builds every benchmark in Release (in its own build folder), runs them one after another and
# prints one table of every figure. Not part of CI: the figures depend on the machine and its load.
#
#   bash scripts/bench.sh              build and run everything
#   bash scripts/bench.sh FILTER       run only the benchmark programs whose name holds FILTER
#
# Benchmarks are the *_bench programs the build puts into <build>/bench: Google Benchmark
# programs report every case (real time, CPU time, iterations); other bench programs print
# their own figures, which the table shows line by line under the program's name.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${QOKS_BENCH_BUILD_DIR:-build-bench}
filter=${1:-}
jobs=${QOKS_BENCH_JOBS:-4}
# Extra arguments per bench program (keeps the whole run to minutes).
declare -A bench_args=(
  [quilden_bench]="--engines 1,4 --requests 50"
  [capacity_bench]="--seconds 15 --max 32"
)

mkdir -p "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOKS_SANITIZE=OFF \
      -DQOKS_BUILD_BENCHMARKS=ON > "$build/bench-configure.log" 2>&1 || {
  cat "$build/bench-configure.log"
  exit 1
}
mapfile -t targets < <(ninja -C "$build" -t targets all | sed -n 's|^\(bench/[^:]*\): .*|\1|p' | sort -u)
if ((${#targets[@]} == 0)); then
  echo "no benchmark programs in the build" >&2
  exit 1
fi
echo "building ${targets[*]}" >&2
# The bench programs and what they depend on (servers, engine libraries).
ninja -C "$build" -j "$jobs" "${targets[@]}" > "$build/bench-build.log" 2>&1 || {
  tail -50 "$build/bench-build.log"
  exit 1
}

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
for target in "${targets[@]}"; do
  name=$(basename "$target")
  [[ -n $filter && $name != *"$filter"* ]] && continue
  program="$build/$target"
  echo "running $name" >&2
  start=$(date +%s)
  if "$program" --help 2>&1 | grep -q -- --benchmark_filter; then
    "$program" --benchmark_format=json --benchmark_out="$results/$name.json" \
      --benchmark_out_format=json > /dev/null 2> "$results/$name.err" || echo "$name failed" >&2
  else
    # shellcheck disable=SC2086
    "$program" ${bench_args[$name]:-} > "$results/$name.txt" 2> "$results/$name.err" ||
      echo "$name failed (exit $?)" >&2
  fi
  echo "$name: $(($(date +%s) - start)) s" >&2
done

python3 - "$results" <<'PY'
import json, os, sys

folder = sys.argv[1]
rows = []
for entry in sorted(os.listdir(folder)):
    name, kind = os.path.splitext(entry)
    path = os.path.join(folder, entry)
    if kind == ".json":
        try:
            data = json.load(open(path))
        except (OSError, ValueError):
            rows.append((name, "(no result)", "", "", ""))
            continue
        for b in data.get("benchmarks", []):
            if b.get("run_type") == "aggregate":
                continue
            unit = b.get("time_unit", "ns")
            extra = ", ".join(f"{k}={v:.4g}" for k, v in b.items()
                              if k not in ("name", "family_index", "per_family_instance_index",
                                           "run_name", "run_type", "repetitions",
                                           "repetition_index", "threads", "iterations",
                                           "real_time", "cpu_time", "time_unit")
                              and isinstance(v, (int, float)))
            rows.append((name, b["name"], f"{b['real_time']:.4g} {unit}",
                         f"{b['cpu_time']:.4g} {unit}", f"{b['iterations']}" +
                         (f"; {extra}" if extra else "")))
    elif kind == ".txt":
        lines = [l.rstrip() for l in open(path, errors="replace") if l.strip()]
        if not lines:
            rows.append((name, "(no output)", "", "", ""))
        for line in lines:
            rows.append((name, line, "", "", ""))
headers = ("program", "benchmark", "real time", "CPU time", "iterations; counters")
widths = [max(len(r[i]) for r in rows + [headers]) for i in range(5)]
widths[1] = min(widths[1], 100)
def show(row):
    print(" | ".join(cell.ljust(widths[i]) if i < 4 else cell for i, cell in enumerate(row)).rstrip())
show(headers)
print("-+-".join("-" * w for w in widths))
for row in rows:
    show(row)
PY
