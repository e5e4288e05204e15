#!/usr/bin/env bash
# Scan time of librato-probe --scan over silent pseudo-terminals.
# Usage: bench/scan/run.sh BUILD [N]
set -euo pipefail
build=${1:-build}
shift || true
if ! log=$(cmake --build "$build" --target bench_scan -j 2 2>&1); then
  echo "$log" >&2
  exit 1
fi
exec "$build/bench/scan/bench_scan" "$@"
