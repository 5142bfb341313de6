#!/usr/bin/env bash
# Formats the C and C++ sources of the tree with the root .clang-format.
#   bash scripts/format.sh            formats every tracked source in place
#   bash scripts/format.sh --check    lists the sources that are not formatted; fails if any
#   bash scripts/format.sh FILE...    formats only the given files (--check FILE... checks them)
set -euo pipefail
cd "$(dirname "$0")/.."

format=${CLANG_FORMAT:-clang-format}
check=0
if [[ ${1:-} == --check ]]; then
  check=1
  shift
fi

files=()
if (($#)); then
  files=("$@")
else
  while IFS= read -r -d '' f; do
    [[ -f $f ]] && files+=("$f")
  done < <(git ls-files -z --cached --others --exclude-standard -- \
             '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
fi
((${#files[@]})) || exit 0

if ((check)); then
  # The files are checked in parallel batches (one after another, the check alone took over ten
  # minutes on a loaded machine).
  export format
  unformatted=$(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 20 bash -c '
    for f; do
      "$format" --style=file "$f" | cmp -s - "$f" || echo "not formatted: $f"
    done' _ | sort)
  [[ -z $unformatted ]] || { echo "$unformatted"; exit 1; }
  exit 0
fi
printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 20 "$format" --style=file -i
