#!/usr/bin/env bash
# The archive benchmark in a scratch folder on the build's disk (not a
# tmpfs: the commit figure is about a real fsync).
#   bench/archive/run.sh BUILD
set -euo pipefail
build=${1:-build}
cmake --build "$build" -j2 --target bench_archive >/dev/null
work=$(mktemp -d "$(cd "$build" && pwd)/bench-archive-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
"$build/bench/archive/bench_archive" "$work" "${@:2}"
