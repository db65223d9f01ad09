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

# ---------------------------------------------------------------------------------------
# UNPACK UNDER WINE: to be added here once the stub can extract. Run "$DEMO/demo.exe"
# under Wine (under Xvfb when there is no display), unattended with the AUTO switch and a
# destination folder, then compare the unpacked folder with "$DEMO/sample".
# ---------------------------------------------------------------------------------------
echo "== unpacking under Wine: not yet (the stub cannot extract yet)"
