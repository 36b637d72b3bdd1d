#!/usr/bin/env bash
# Builds the Blackfin assembler (binutils) and GDB's Blackfin simulator from
# Debian's own source packages into a prefix (default /opt/h7f-bfin), for the
# Blackfin block-CRC agent and its test. Optional: without these tools the
# Blackfin agent is not built and its test is skipped.
# Usage: scripts/build-bfin-tools.sh [prefix]
set -euo pipefail
prefix="${1:-/opt/h7f-bfin}"
if [ -x "$prefix/bin/bfin-elf-as" ] && [ -x "$prefix/bin/bfin-elf-ld" ] && [ -x "$prefix/bin/bfin-elf-run" ]; then
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
jobs="$(nproc)"
[ "$jobs" -gt 8 ] && jobs=8

# Source packages through apt, with a private source list so that the
# machine's apt configuration stays as it is.
mkdir -p "$work/apt/parts" "$work/apt/lists/partial" "$work/src"
cat > "$work/apt/parts/src.sources" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
aptopts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/apt/parts"
         -o "Dir::State::Lists=$work/apt/lists")
apt-get "${aptopts[@]}" update >/dev/null
(cd "$work/src" && apt-get "${aptopts[@]}" source --download-only binutils gdb >/dev/null 2>&1)

cd "$work"
tar -xf src/binutils_*.orig.tar.xz
tar -xf src/gdb_*.orig.tar.xz
bsrc="$(ls -d "$work"/binutils-*/ | head -1)"
gsrc="$(ls -d "$work"/gdb-*/ | head -1)"

mkdir -p build-binutils build-sim
(cd build-binutils &&
  "$bsrc/configure" --target=bfin-elf --prefix="$prefix" --disable-nls --disable-werror \
     --disable-gdb --disable-sim --disable-gprof --disable-gprofng --disable-gold >/dev/null &&
  make -j"$jobs" all-gas all-ld all-binutils MAKEINFO=true >/dev/null &&
  make install-gas install-ld install-binutils MAKEINFO=true >/dev/null)
(cd build-sim &&
  "$gsrc/configure" --target=bfin-elf --prefix="$prefix" --disable-nls --disable-werror \
     --disable-gdb --disable-gdbserver --disable-binutils --disable-ld --disable-gas \
     --disable-gprof --disable-gprofng --disable-readline --disable-libdecnumber >/dev/null &&
  make -j"$jobs" all-sim MAKEINFO=true >/dev/null &&
  make install-sim MAKEINFO=true >/dev/null)
test -x "$prefix/bin/bfin-elf-as" && test -x "$prefix/bin/bfin-elf-ld" && test -x "$prefix/bin/bfin-elf-run"
