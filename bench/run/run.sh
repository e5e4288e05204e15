#!/usr/bin/env bash
# Run rhythm: a whole verification through librato-demo (real window, serial
# channel over a pseudo-terminal, acquisition thread, step machine) and, for
# every placed weight, the time from the balance's first stable report to the
# hand-over whose reading passed the step, less the read-out time.
# The same run is made twice: without the run archive, then recorded in a
# scratch archive on the disk of /tmp as the program records it (each
# reading's row and each computation committed with synchronous=FULL before
# the grid shows it); the second also gives the time the archive's commits
# took in the tick of each placed weight. The last line compares the two.
# When a step hands over more than 500 ms late, its timeline follows: the
# operator's action, the balance's reports where their stability changed,
# every tick of the step timer with what it took, and the sounds played.
# Usage: bench/run/run.sh BUILD [extra librato-demo options]
set -euo pipefail
build=${1:-build}
shift || true
if ! log=$(cmake --build "$build" --target librato-demo -j 2 2>&1); then
  echo "$log" >&2
  exit 1
fi
work=$(mktemp -d /tmp/librato-bench-run-XXXXXX)
trap 'rm -rf "$work"' EXIT

run() {  # NAME [options]
  local name=$1
  shift
  if ! "$build/tools/demo/librato-demo" --weights 5 --individual 1 --readout 3 --settle 1 \
    --tests 100.0011,99.9993,100.0004,99.9989,100.0017 --results "$work/$name.tsv" \
    --timing "$work/$name.txt" "$@" 2>"$work/$name.stderr"; then
    echo "the run did not finish:" >&2
    cat "$work/$name.stderr" "$work/$name.tsv" >&2 || true
    exit 1
  fi
}

median() {  # FILE -> the median overhead in ms
  sed -n 's/^overhead beyond read-out: median \([0-9-]*\) ms.*/\1/p' "$1"
}

echo "librato-demo --weights 5 --individual 1 --readout 3 --settle 1 (11 readings), no archive"
run plain --no-archive "$@"
sed -n '/^worst step/,/^$/p' "$work/plain.txt"
tail -n 1 "$work/plain.txt"
echo "the same, recorded in the archive"
run recorded --archive "$work/archive.sqlite3" "$@"
cat "$work/recorded.txt"
echo "overhead with the archive against without: median $(median "$work/recorded.txt") ms" \
  "against $(median "$work/plain.txt") ms"
