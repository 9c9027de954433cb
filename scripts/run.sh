#!/usr/bin/env bash
# Builds Quorvelle and retouches the photographs (or folders) given on the
# command line, or a generated sample portrait when none is given, then says
# where each result went.
#
#   scripts/run.sh [--venalis] [--ui] [-d percent] [-h 0..3] [-m yes|no]
#                  [-o folder] [photo or folder ...]
#
#   --venalis   the Venalis edition instead of Ocelline
#   --ui        open the interface (with the photographs given, if any)
#   -d, -h, -m  passed to the command-line tool (strength in percent,
#               portrait scale, masked output); see the README
#   -o folder   where results go (default: retouched/<edition>/ here)
#
# Each edition writes into its own folder, and two photographs with the same
# name never share a result file: the second goes into a numbered subfolder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() { sed -n '2,17s/^# \{0,1\}//p' "$0"; }

edition=ocelline
ui=0
out=""
inputs=()
tool_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --venalis) edition=venalis ;;
    --ocelline) edition=ocelline ;;
    --ui) ui=1 ;;
    --help|-\?) usage; exit 0 ;;
    -d|-depth|-h|-highresolution|-m|-masked)
      if [ $# -lt 2 ]; then echo "run.sh: $1 needs a value" >&2; exit 2; fi
      tool_options+=("$1" "$2"); shift ;;
    -o|-output)
      if [ $# -lt 2 ]; then echo "run.sh: $1 needs a folder" >&2; exit 2; fi
      out=$(realpath -m -- "$2"); shift ;;
    -i|-input)
      if [ $# -lt 2 ]; then echo "run.sh: $1 needs a photograph or folder" >&2; exit 2; fi
      inputs+=("$(realpath -m -- "$2")"); shift ;;
    --) shift; for a in "$@"; do inputs+=("$(realpath -m -- "$a")"); done; break ;;
    -*) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) inputs+=("$(realpath -m -- "$1")") ;;
  esac
  shift
done

cd "$root"
bash scripts/install-deps.sh >/dev/null
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DQUORVELLE_BUILD_TESTS=OFF -DQUORVELLE_BUILD_BENCH=OFF >/dev/null
cmake --build build-run -j"$(nproc)" >/dev/null
program="$root/build-run/quorvelle-$edition"

if [ "$ui" = 1 ]; then
  exec "$program" "${inputs[@]}"
fi

[ -n "$out" ] || out="$root/retouched/$edition"
mkdir -p "$out"

if [ ${#inputs[@]} -eq 0 ]; then
  # Outside the output folder, so a later run never takes it for a result.
  sample="$root/build-run/sample-portrait.jpg"
  "$root/build-run/quorvelle-make-sample" "$sample"
  echo "No photograph given: generated a sample portrait at $sample"
  inputs=("$sample")
fi

# A result name already given out in this run gets a numbered subfolder, so
# a.jpg from two folders yields two results.
declare -A taken=()
pick_folder() {  # <key>: sets picked to a folder (ending in /) that no earlier input of this run used for key
  local key=$1 n=1
  picked="$out/"
  while [ -n "${taken["$picked|$key"]:-}" ]; do
    n=$((n + 1)); picked="$out/$n/"
  done
  taken["$picked|$key"]=1
}

status=0
results=()
for input in "${inputs[@]}"; do
  name=$(basename -- "$input")
  if [ -d "$input" ]; then
    pick_folder "$name/"
    target="$picked$name/"
  else
    stem=${name%.*}; ext=${name##*.}
    [ "$stem" = "$name" ] && ext=""
    pick_folder "$stem.${ext,,}"
    target="$picked${stem}_retouched${ext:+.$ext}"
  fi
  mkdir -p "$(dirname -- "$target")"
  before=$(date +%s.%N)
  code=0
  "$program" -i "$input" -o "$target" "${tool_options[@]}" </dev/null || code=$?
  [ "$code" -eq 0 ] || status=$code
  # What this run wrote for this input.
  if [ -d "$input" ]; then
    while IFS= read -r f; do results+=("$input -> $f"); done \
      < <(find "$target" -maxdepth 1 -type f -newermt "@$before" 2>/dev/null | sort)
  elif [ -f "$target" ] && [ -n "$(find "$target" -newermt "@$before" 2>/dev/null)" ]; then
    results+=("$input -> $target")
  else
    echo "Not retouched: $input (see the messages above)" >&2
    [ "$status" -ne 0 ] || status=1
  fi
done

if [ ${#results[@]} -eq 0 ]; then
  echo "No photograph was retouched (see the messages above)." >&2
  exit 1
fi
echo "Results ($edition edition):"
printf '  %s\n' "${results[@]}"
exit $status
