#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages, only those
# missing), then configures and builds. Usage: scripts/setup.sh [build-dir] [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libssl-dev python3
  locales
  clang libclang-rt-14-dev
  binutils-powerpc-linux-gnu binutils-mips-linux-gnu binutils-m68k-linux-gnu
  binutils-arm-none-eabi binutils-aarch64-linux-gnu libunicorn-dev
  make xz-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The Blackfin assembler and simulator are not packaged: build them once from
# Debian's source packages (optional; without them the Blackfin CRC agent is
# not built and its test is skipped).
if ! scripts/build-bfin-tools.sh; then
  echo "setup: Blackfin tools not built; the Blackfin CRC agent is left out" >&2
fi

build="${1:-build}"
shift || true
cmake -S . -B "$build" -G Ninja "$@"
cmake --build "$build" -j"$(nproc)"
