#!/usr/bin/env bash
# Installs what is missing, builds, and runs h7fsim: the flash service
# programming an image into an emulated H7F chip as a debugger does. Without
# arguments h7fsim programs its built-in test image on the default chip;
# arguments are passed on to it (scripts/run.sh --help lists them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build >&2
exec build/tools/h7fsim/h7fsim "$@"
