#!/usr/bin/env bash
# The decoder as the stub has it against zlib built by the same compiler with the same
# flags, both in one Win32 program under Wine (bench/as_built/inflate_as_built.cpp), over
# the text, binary and compressed corpora of the host decoder benchmark; then the size of
# the stub. zlib's sources come from Debian's binutils-source package (binutils carries a
# copy of zlib), installed when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
WORK=$ROOT/build/bench-inflate
STUB=$ROOT/build/win32/sfx.exe
STUB_BUDGET=40960   # bytes the stub may take
mkdir -p "$WORK"

tarball=$(ls /usr/src/binutils/binutils-*.tar.xz 2>/dev/null | head -n 1 || true)
if [ -z "$tarball" ]; then
  echo "installing binutils-source (zlib's sources)"
  apt-get install -y -qq --no-install-recommends binutils-source >/dev/null
  tarball=$(ls /usr/src/binutils/binutils-*.tar.xz | head -n 1)
fi
zlib=$WORK/zlib
if [ ! -f "$zlib/inflate.c" ]; then
  rm -rf "$WORK/unpack" "$zlib"
  mkdir -p "$WORK/unpack"
  tar -xJf "$tarball" -C "$WORK/unpack" --wildcards '*/zlib/*'
  mv "$WORK"/unpack/*/zlib "$zlib"
  rm -rf "$WORK/unpack"
fi

cmake -S . -B build/win32 -DTARVIK_ZLIB_SOURCE="$zlib" >/dev/null
cmake --build build/win32 --target inflate_as_built -j "$(nproc)" >/dev/null
build/host/bench/bench_inflate --write-corpora "$WORK"

export WINEPREFIX=$WORK/wineprefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
# A server of its own, with its output away from ours (it would hold a pipe open).
wineserver -p >/dev/null 2>&1 </dev/null || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
args=()
for name in text binaries compressed; do
  args+=("$name" "$(winepath -w "$WORK/$name.raw")" "$(winepath -w "$WORK/$name.deflate")")
done
nice -n "${BENCH_NICE:-10}" wine build/win32/inflate_as_built.exe "${args[@]}" >"$WORK/result.txt" 2>&1 </dev/null \
  || { cat "$WORK/result.txt"; exit 1; }
cat "$WORK/result.txt"

size=$(stat -c %s "$STUB")
echo "stub: $size bytes (budget $STUB_BUDGET); sections:"
i686-w64-mingw32-objdump -h "$STUB" | while read -r _ name vsize _ _ _ _; do
  case "$name" in .*|_*) printf '  %-10s %6d bytes in memory\n' "$name" $((16#$vsize)) ;; esac
done
awk -v b="$STUB_BUDGET" -v s="$size" 'BEGIN { printf "ratio stub-size-budget: %.3f\n", b / s }'
