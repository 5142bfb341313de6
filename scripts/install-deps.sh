#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the programs need.
# Non-interactive and idempotent: packages already present are left as they are.
# Usage: scripts/install-deps.sh [--training]   (--training adds the model-training tools)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libopencv-dev libopencv-contrib-dev
  libdnnl-dev libonnx-dev libprotobuf-dev ocl-icd-opencl-dev
  libtbb-dev libssl-dev libsqlite3-dev sqlite3
  libcpp-httplib-dev nlohmann-json3-dev
  libglfw3-dev libgl-dev libimgui-dev libgtk-3-dev xdg-utils
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstrtspserver-1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  libfreetype-dev fonts-liberation fonts-dejavu-core
  xvfb xauth xdotool libx11-dev libgl1-mesa-dri
  # A small HTML viewer (the manager's "Помощь" opens its guide with it under a test X server)
  # and screenshots of a test X server (import).
  dillo imagemagick
  python3 curl
  clang clang-format libclang-rt-14-dev
  locales
)
if [[ "${1:-}" == "--training" ]]; then
  packages+=(python3-torch python3-onnx python3-numpy python3-opencv)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A locale with a decimal comma, so the tests can show that numbers are written locale-free.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  $SUDO sed -i 's/^# *\(ru_RU\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  $SUDO locale-gen
fi
