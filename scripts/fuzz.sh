#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, address and undefined-behaviour
# sanitizers) in build-fuzz and runs the attribute-file parser target for a
# bounded time over the seed corpus. Usage: scripts/fuzz.sh [seconds] (default 60).
# New inputs go to build-fuzz/corpus-attrfile; crashes to build-fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="build-fuzz"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DH7F_FUZZ=ON -DH7F_TESTS=OFF \
  -DH7F_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_attrfile
mkdir -p "$build/corpus-attrfile" "$build/artifacts"
"$build/tests/fuzz/fuzz_attrfile" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -artifact_prefix="$build/artifacts/" "$build/corpus-attrfile" tests/fuzz/corpus
