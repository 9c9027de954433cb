#!/usr/bin/env bash
# Makes the README's before-and-after crops: a generated head-and-shoulders
# portrait, retouched by both programs from the command line at their
# default strength, and the left eye cut out at 100 % (and twice that).
# Then the same for a real studio portrait that Debian's opencv-doc package
# ships (scripts/install-deps.sh installs it), when it is installed.
#   bash scripts/readme-crops.sh [build folder]
# Writes docs/images/*.png (small files, generated; no photograph is kept)
# and docs/images/packaged/*.png (crops of the packaged photograph, whose
# licence we cannot vouch for: made at doc time, never committed).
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

real=/usr/share/doc/opencv-doc/opencv4/html/230501201_1.jpg
if [ ! -f "$real" ]; then
  echo "opencv-doc is not installed: no crops of a real portrait (scripts/install-deps.sh installs it)" >&2
  exit 0
fi
convert "$real" "$work/real.png"
"$build/quorvelle-ocelline" -i "$work/real.png" -o "$work/real-ocelline.png" </dev/null >/dev/null
"$build/quorvelle-venalis" -i "$work/real.png" -o "$work/real-venalis.png" </dev/null >/dev/null
mkdir -p "$out/packaged"
crop_real() {  # both eyes at 100 %, the photograph's left eye at 200 %
  convert "$1" -crop 210x60+200+330 +repage -strip "$2-eyes.png"
  convert "$1" -crop 80x40+203+345 +repage -filter point -resize 200% -strip "$2-eye-200.png"
}
crop_real "$work/real.png" "$out/packaged/before"
crop_real "$work/real-ocelline.png" "$out/packaged/ocelline"
crop_real "$work/real-venalis.png" "$out/packaged/venalis"
ls -l "$out/packaged"
