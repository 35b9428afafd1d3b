#!/usr/bin/env bash
# Runs every benchmark program of a Release build folder, one after another. The folder also holds the
# bench_*_autogen directories, so only executable regular files run. A failing benchmark does not stop the
# others; the script fails at the end and names the ones that failed.
set -euo pipefail
build=${1:-build-release}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/runtime" && chmod 700 "$tmp/runtime"
export XDG_RUNTIME_DIR="$tmp/runtime" QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
ran=0
failed=()
for b in "$build"/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "=== $name"
  ran=$((ran + 1))
  status=0
  "$b" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "=== $name FAILED (exit status $status)"
    failed+=("$name")
  fi
done
if [ "$ran" -eq 0 ]; then
  echo "no benchmark programs in $build/bench" >&2
  exit 1
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed benchmarks (${#failed[@]} of $ran): ${failed[*]}" >&2
  exit 1
fi
echo "all $ran benchmarks ran"
