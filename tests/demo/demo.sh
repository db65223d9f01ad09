#!/usr/bin/env bash
# Demo of the self-extractor, run by `./run demo` from the repository root after the build:
# makes a small sample folder under build/demo/, packs it into build/demo/demo.exe with
# mksfx and prints the layout of the result.
set -euo pipefail
cd "$(dirname "$0")/../.."

MKSFX=${MKSFX:-build/host/tools/mksfx/mksfx}
STUB=${STUB:-build/win32/sfx.exe}
DEMO=build/demo
for f in "$MKSFX" "$STUB"; do
  [ -e "$f" ] || { echo "demo: $f is missing; build first (./run build)" >&2; exit 1; }
done

# The sample: a few text files, a subfolder and a binary file.
rm -rf "$DEMO"
mkdir -p "$DEMO/sample/docs"
printf 'Tarvik Self-Extractor demo\n\nThese files were packed by mksfx.\n' > "$DEMO/sample/readme.txt"
seq 1 500 | sed 's/^/line /' > "$DEMO/sample/docs/lines.txt"
printf 'A second folder level.\n' > "$DEMO/sample/docs/notes.txt"
head -c 8192 /dev/urandom > "$DEMO/sample/random.bin"

echo "== building $DEMO/demo.exe"
ROOT=$PWD
(cd "$DEMO" && "$ROOT/$MKSFX" -o demo.exe --stub "$ROOT/$STUB" \
   --caption "Tarvik demo" --info "Demo self-extractor made by tests/demo/demo.sh" \
   --crc-after-headers sample)
ls -l "$DEMO/demo.exe"

echo "== layout"
"$MKSFX" --dump "$DEMO/demo.exe"

echo "== unpacking under Wine (unattended, into $DEMO/unpacked)"
# The test prefix of the host build: 32-bit, no display, crash dialog off.
env_line=$(python3 - <<PY
import sys
sys.path.insert(0, "tests/wine")
import wine_env
env = wine_env.setup("build/host/wineprefix")
print(" ".join(f"{k}={env[k]}" for k in ("WINEPREFIX", "WINEARCH", "WINEDEBUG", "WINEDLLOVERRIDES")))
PY
)
export $env_line
unset DISPLAY
rm -rf "$DEMO/unpacked"
dest=$(printf 'Z:%s' "$PWD/$DEMO/unpacked" | tr / '\\')
timeout 120 wine "$DEMO/demo.exe" -auto "$dest"
echo "exit code $?; files written:"
(cd "$DEMO/unpacked" && find . -type f -printf '%10s  %TY-%Tm-%Td %TH:%TM  %p\n' | sort -k4)
if diff -r "$DEMO/sample" "$DEMO/unpacked/sample" >/dev/null; then
  echo "== the unpacked folder equals the sample"
else
  echo "== the unpacked folder differs from the sample" >&2
  exit 1
fi
