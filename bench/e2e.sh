#!/usr/bin/env bash
# End-to-end extraction benchmark (our stub and 7za under Wine, unzip): bench/e2e/e2e.py.
# BENCH_RUNS=N sets the runs per tool and archive (default 5), BENCH_NICE the niceness (10).
set -euo pipefail
cd "$(dirname "$0")/.."
exec nice -n "${BENCH_NICE:-10}" python3 bench/e2e/e2e.py "$@"
