#!/usr/bin/env bash
# Starts the app; with no display it starts a private X server so `make run` works on a bare machine.
set -euo pipefail
app=$1
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running under xvfb-run (screen 1280x800)."
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$app"
fi
exec "$app"
