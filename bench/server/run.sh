#!/usr/bin/env bash
# The laboratory server's benchmark: a PostgreSQL cluster of its own (every
# commit on disk), a scratch folder for the local archives on the build's
# disk. The last three lines are the figures.
#   bench/server/run.sh BUILD [runs-on-server]
set -euo pipefail
build=${1:-build}
cmake --build "$build" -j2 --target bench_server >/dev/null
work=$(mktemp -d "$(cd "$build" && pwd)/bench-server-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
"$build/bench/server/bench_server" "$work" "${@:2}"
