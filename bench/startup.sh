#!/usr/bin/env bash
# Start-up cost: a damaged self-extractor's start to its message box, against a trivial
# Win32 program that shows one box, both under Wine through the test driver.
exec python3 "$(dirname "$0")/startup.py" "$@"
