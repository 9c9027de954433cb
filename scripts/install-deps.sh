#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the programs and the tests need.
# Idempotent: packages already present are left alone, and apt-get is only
# asked when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libimgui-dev libsdl2-dev libx11-dev libgl-dev libgl1-mesa-dri
  libfreeimage-dev libpng-dev zlib1g-dev libjpeg-dev liblcms2-dev libexempi-dev
  libcurl4-openssl-dev nlohmann-json3-dev liblodepng-dev
  ocl-icd-opencl-dev opencl-headers pocl-opencl-icd
  fonts-roboto-unhinted fonts-fork-awesome
  zenity xdg-utils imagemagick libvips-tools
  libdlib-dev libdlib-data
  libgtest-dev libgmock-dev libbenchmark-dev
  opencv-doc python-matplotlib-data
  xvfb xauth x11-utils libxtst-dev openbox
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # A machine that has just booted often has an apt process of its own
  # running: wait for its locks instead of failing at once.
  lock_wait=(-o DPkg::Lock::Timeout=900)
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    $sudo apt-get "${lock_wait[@]}" update -q && break
    [ "$attempt" = 10 ] && exit 1
    echo "apt-get update failed (another apt process?), retrying in 30 s" >&2
    sleep 30
  done
  $sudo apt-get "${lock_wait[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi
