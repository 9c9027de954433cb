#!/usr/bin/env bash
# Builds Quorvelle and retouches the photographs given on the command line
# (or a generated sample photograph when none is given), then says where the
# results are.
#   scripts/run.sh [--venalis] [--ui] [photo...]
#   --venalis  use the Venalis edition instead of Ocelline
#   --ui       open the interface (with the first photograph, if any)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

edition=ocelline
ui=0
photos=()
for arg in "$@"; do
  case "$arg" in
    --venalis) edition=venalis ;;
    --ui) ui=1 ;;
    *) photos+=("$(realpath -m -- "$arg")") ;;
  esac
done

bash scripts/install-deps.sh >/dev/null
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DQUORVELLE_BUILD_TESTS=OFF -DQUORVELLE_BUILD_BENCH=OFF >/dev/null
cmake --build build-run -j"$(nproc)" >/dev/null
program="$root/build-run/quorvelle-$edition"

if [ "$ui" = 1 ]; then
  exec "$program" "${photos[@]}"
fi

out="$root/retouched"
mkdir -p "$out"
if [ ${#photos[@]} -eq 0 ]; then
  sample="$root/build-run/sample-portrait.jpg"
  "$root/build-run/quorvelle-make-sample" "$sample"
  echo "No photograph given: generated a sample portrait at $sample"
  photos=("$sample")
fi

status=0
before=$(date +%s)
for photo in "${photos[@]}"; do
  "$program" -i "$photo" -o "$out/" </dev/null || status=$?
done
written=$(find "$out" -maxdepth 1 -type f -newermt "@$before" | sort)
if [ -z "$written" ]; then
  echo "No photograph was retouched (see the messages above)." >&2
  exit 1
fi
echo "Results are in $out:"
echo "$written" | sed 's/^/  /'
exit $status
