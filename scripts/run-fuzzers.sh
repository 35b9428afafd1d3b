#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang in a separate build folder and runs each one for
# a bounded time on its seed corpus. New interesting inputs go to <build>/fuzz-corpus/<name>, crashes and
# hangs to <build>/fuzz-artifacts/ (copy a crashing input into tests/fuzz/corpus/<name>/ as a regression seed).
#
# Usage: scripts/run-fuzzers.sh [seconds per harness (default 60)] [harness names (default: all)]
# Env:   FUZZ_BUILD (default build-fuzz), FUZZ_JOBS (parallel build jobs, default nproc)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
seconds=${1:-60}
[ $# -gt 0 ] && shift
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$root"/tests/fuzz/fuzz_*.cpp; do
    n=$(basename "$f" .cpp)
    names+=("${n#fuzz_}")
  done
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORLIN_BUILD_TESTS=ON -DQUORLIN_BUILD_BENCH=OFF >/dev/null
targets=()
for n in "${names[@]}"; do targets+=("fuzz_$n"); done
cmake --build "$build" --target "${targets[@]}" -j "${FUZZ_JOBS:-$(nproc)}"

mkdir -p "$build/fuzz-artifacts"
failed=()
for n in "${names[@]}"; do
  work="$build/fuzz-corpus/$n"
  mkdir -p "$work"
  opts=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=16384 -print_final_stats=1
        -artifact_prefix="$build/fuzz-artifacts/$n-")
  dict="$root/tests/fuzz/$n.dict"
  [ -f "$dict" ] && opts+=(-dict="$dict")
  echo "=== fuzz_$n for ${seconds}s"
  if ! "$build/fuzz/fuzz_$n" "${opts[@]}" "$work" "$root/tests/fuzz/corpus/$n"; then
    failed+=("$n")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzers with findings: ${failed[*]} (inputs in $build/fuzz-artifacts/)"
  exit 1
fi
echo "all fuzzers ran clean: ${names[*]}"
