#!/usr/bin/env bash
# Runs the whole test suite of a build (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
