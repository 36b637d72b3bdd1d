#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, address and undefined-behaviour
# sanitizers) in build-fuzz and runs each named target for SECONDS over its
# seed corpus tests/fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh SECONDS [TARGET...]    (default: every tests/fuzz/fuzz_*.cpp)
#
# New inputs go to build-fuzz/corpus/<target>, crashes to
# build-fuzz/artifacts/<target>-*. Each run's log is kept to its last 256 KiB
# in build-fuzz/logs/<target>.log (a crash report is at its end); the terminal
# gets one summary line per target and, for a failed target, the log's tail.
# Exits non-zero when any target failed.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -lt 1 || ! "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh SECONDS [TARGET...]" >&2
  exit 2
fi
seconds="$1"
shift
build="build-fuzz"
log_bytes=262144

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for src in tests/fuzz/fuzz_*.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi
for t in "${targets[@]}"; do
  if [[ ! -f "tests/fuzz/$t.cpp" ]]; then
    echo "fuzz.sh: no target $t (tests/fuzz/$t.cpp)" >&2
    exit 2
  fi
done

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DH7F_FUZZ=ON -DH7F_TESTS=OFF \
  -DH7F_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j8 --target "${targets[@]}" >/dev/null

mkdir -p "$build/artifacts" "$build/logs"
failed=()
for t in "${targets[@]}"; do
  seeds="tests/fuzz/corpus/$t"
  work="$build/corpus/$t"
  log="$build/logs/$t.log"
  mkdir -p "$work"
  corpora=("$work")
  [[ -d "$seeds" ]] && corpora+=("$seeds")
  status=0
  "$build/tests/fuzz/$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -artifact_prefix="$build/artifacts/$t-" "${corpora[@]}" 2>&1 |
    tail -c "$log_bytes" >"$log" || status=$?
  if [[ $status -eq 0 ]]; then
    echo "$t: ok ($(grep -E '^Done [0-9]+ runs' "$log" | tail -n 1 || true))"
  else
    echo "$t: FAILED (exit $status), log $log:"
    tail -n 40 "$log"
    failed+=("$t")
  fi
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
