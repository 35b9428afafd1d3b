#!/usr/bin/env bash
# Runs every test of a build folder with its own temporary runtime and cache folders (CI has no display
# and no session bus).
set -euo pipefail
build=${1:-build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/runtime" "$tmp/cache" && chmod 700 "$tmp/runtime"
export XDG_RUNTIME_DIR="$tmp/runtime" XDG_CACHE_HOME="$tmp/cache"
unset DBUS_SESSION_BUS_ADDRESS
cd "$build"
ctest --output-on-failure -j "$(nproc)" "${@:2}"
