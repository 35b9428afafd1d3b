#!/usr/bin/env bash
# Installs every Debian package the build, the app, the tests and the benchmarks need.
# Idempotent: packages already present are skipped, apt-get update runs only when something is missing.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config make clang libclang-rt-14-dev
  # Qt 6 and QCoro
  qt6-base-dev qt6-declarative-dev qt6-websockets-dev qt6-multimedia-dev qt6-speech-dev qt6-httpserver-dev
  qcoro-qt6-dev qtkeychain-qt6-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtqml-workerscript qml6-module-qtquick-window qml6-module-qtqml
  # storage, audio, recognition
  libsqlite3-dev libavcodec-dev libavformat-dev libavutil-dev libswresample-dev ffmpeg
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
  # fonts
  fonts-inter fonts-dejavu-core fontconfig fonts-material-design-icons-iconfont
  # tests, fixtures and benchmarks
  libbenchmark-dev xvfb xauth espeak-ng sox dbus-daemon pulseaudio pulseaudio-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
