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
  bad=0
  for f in "${files[@]}"; do
    if ! "$format" --style=file "$f" | cmp -s - "$f"; then
      echo "not formatted: $f"
      bad=1
    fi
  done
  exit $bad
fi
printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 20 "$format" --style=file -i
