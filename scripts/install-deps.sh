#!/usr/bin/env bash
# Installs every Debian package the build, the app, the tests and the benchmarks need.
# Idempotent and silent when nothing is missing: packages already present are skipped, apt-get update runs
# only when something is missing. When another apt run holds the package locks, it waits for them.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config make clang libclang-rt-14-dev
  ccache # rebuilds of a fresh clone reuse the objects of the last build (~/.cache/ccache)
  lld # links the test programs in a fraction of the time GNU ld takes
  # Qt 6 and QCoro
  qt6-base-dev qt6-declarative-dev qt6-websockets-dev qt6-multimedia-dev qt6-speech-dev qt6-httpserver-dev
  qcoro-qt6-dev qtkeychain-qt6-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtqml-workerscript qml6-module-qtquick-window qml6-module-qtqml
  # storage, audio, recognition
  libpulse-dev libsqlite3-dev libavcodec-dev libavformat-dev libavutil-dev libswresample-dev ffmpeg
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
  flite # speech fixtures the on-device recognizer hears word for word; its t2p pronounces the user's own words
  qt6-speech-flite-plugin qt6-speech-speechd-plugin # read-aloud voices (speech-dispatcher when it runs, else flite)
  # fonts
  fonts-inter fonts-dejavu-core fontconfig fonts-material-design-icons-iconfont
  # tests, fixtures and benchmarks
  libbenchmark-dev xvfb xauth espeak-ng sox dbus-daemon pulseaudio pulseaudio-utils
  postgresql-15 libpq-dev # the loopback sync backend stores into a private PostgreSQL started by each test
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

# Another apt run (an automatic update at boot, a software centre) may hold the package locks. apt-get install
# waits for the dpkg lock itself with DPkg::Lock::Timeout; apt-get update ignores that option for the lists
# lock and fails at once, so it is retried here until the same deadline.
lock_timeout=${APT_LOCK_TIMEOUT:-600}
apt_opts=(-o "DPkg::Lock::Timeout=$lock_timeout")

update_lists() {
  local err deadline=$((SECONDS + lock_timeout)) announced=""
  err=$(mktemp)
  # English messages, so that the lock error can be recognised whatever the locale.
  until $SUDO env LC_ALL=C apt-get "${apt_opts[@]}" update 2>"$err"; do
    if ! grep -q 'Could not get lock' "$err" || [ "$SECONDS" -ge "$deadline" ]; then
      cat "$err" >&2
      rm -f "$err"
      return 1
    fi
    if [ -z "$announced" ]; then
      echo "Another package manager is running ($(grep -m1 -o 'held by process [^.]*' "$err")): waiting up to ${lock_timeout}s for it to finish..."
      announced=1
    fi
    sleep 5
  done
  cat "$err" >&2 # warnings
  rm -f "$err"
}

echo "Installing: ${missing[*]}"
update_lists
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get "${apt_opts[@]}" install -y --no-install-recommends "${missing[@]}"
