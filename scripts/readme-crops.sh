#!/usr/bin/env bash
# Makes the README's before-and-after crops: a generated head-and-shoulders
# portrait, retouched by both programs from the command line at their
# default strength, and the left eye cut out at 100 % (and twice that).
#   bash scripts/readme-crops.sh [build folder]
# Writes docs/images/*.png (small files, generated; no photograph is kept).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
out="$root/docs/images"
for tool in "$build/quorvelle-make-sample" "$build/quorvelle-ocelline" "$build/quorvelle-venalis"; do
  [ -x "$tool" ] || { echo "missing $tool: build first (cmake --build $build)" >&2; exit 1; }
done
command -v convert >/dev/null || { echo "ImageMagick's convert is needed (scripts/install-deps.sh)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" QUORVELLE_MESSAGES=stderr
# 1200 x 1600: the head is 672 pixels high, the left eye's iris centre at
# (485, 640) and the right one's at (667, 640).
"$build/quorvelle-make-sample" "$work/portrait.png" 1200 1600 head
"$build/quorvelle-ocelline" -i "$work/portrait.png" -o "$work/ocelline.png" </dev/null >/dev/null
"$build/quorvelle-venalis" -i "$work/portrait.png" -o "$work/venalis.png" </dev/null >/dev/null

mkdir -p "$out"
crop() {  # crop <in> <out>: both eyes at 100 %, the left eye at 200 %
  convert "$1" -crop 400x110+376+585 +repage -strip "$2-eyes.png"
  convert "$1" -crop 170x80+400+600 +repage -filter point -resize 200% -strip "$2-eye-200.png"
}
crop "$work/portrait.png" "$out/before"
crop "$work/ocelline.png" "$out/ocelline"
crop "$work/venalis.png" "$out/venalis"
convert "$work/portrait.png" -resize 240x -strip "$out/portrait.png"
ls -l "$out"
