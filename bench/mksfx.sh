#!/usr/bin/env bash
# Builder benchmark: mksfx against zip -9 and 7-Zip on a ~100 MB corpus (bench/mksfx/bench.py).
# BENCH_RUNS=N sets the timed runs per tool (default 3), BENCH_NICE the niceness (10).
set -euo pipefail
cd "$(dirname "$0")/.."
exec nice -n "${BENCH_NICE:-10}" python3 bench/mksfx/bench.py "$@"
