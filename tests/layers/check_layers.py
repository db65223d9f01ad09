#!/usr/bin/env python3
"""Fails when an include between the folders of src/ points up the layers.

The layers, lowest first: each folder may include its own headers and those of the
folders before it. A folder under src/ that is not in the list is an error too, so a new
folder has to be given its place.

    check_layers.py [ROOT]      ROOT defaults to the repository holding this script
"""
import pathlib
import re
import sys

LAYERS = ["rt", "sys", "codec", "core", "extract", "ui", "startup"]
# Headers generated at build time, by the layer whose sources they come from: gen/ holds
# the ids tools/packres makes from core/messages.txt and core/dialogs.txt.
GENERATED = {"gen": "core"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^/"]+)/[^"]*"', re.M)


def violations(src):
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".S") or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in LAYERS:
            found.append(f"{path}: folder {folder!r} has no place in the layers")
            continue
        text = path.read_text(errors="replace")
        for match in INCLUDE.finditer(text):
            named = match.group(1)
            target = GENERATED.get(named, named)
            line = text.count("\n", 0, match.start()) + 1
            if target not in LAYERS:
                found.append(f"{path}:{line}: includes from {named!r}, which has no layer")
            elif LAYERS.index(target) > LAYERS.index(folder):
                found.append(f"{path}:{line}: {folder} includes {named}, a layer above it")
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2])
    found = violations(root / "src")
    for v in found:
        print(v)
    print(f"{len(found)} include(s) against the layers {' -> '.join(LAYERS)}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
