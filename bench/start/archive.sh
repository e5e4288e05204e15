#!/usr/bin/env bash
# Start-up with a large archive: the program opens and checks its archive
# (SQLite's quick_check of the whole file) in a worker while the splash
# shows. Measures how long the window's thread went without turning to its
# events from the event loop's first turn until the archive was taken over,
# and when that was, with the list benchmark's archive of 10 000 runs
# (some 164 MB, on the build's disk): with the program's splash (3.5 s), and
# with the splash cut to 50 ms, which stands for a check that outlasts the
# splash (a slower disk, a cold cache, a larger archive). Prints each run,
# then per case the median and the largest stall.
#   bench/start/archive.sh BUILD [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build}
runs=${2:-5}
case $build in /*) ;; *) build=$root/$build ;; esac
cmake --build "$build" -j2 --target librato_start_bench start_archive_fill >/dev/null
exe=$build/bench/start/librato_start_bench
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi
scratch=$(mktemp -d "$build/bench-start-archive-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
archive=$scratch/data/Norvane/Librato/archive.sqlite3
mkdir -p "$(dirname "$archive")"
"$build/bench/start/start_archive_fill" "$archive" 10000
echo "platform: ${QT_QPA_PLATFORM:-default}; runs: $runs"
for splash in program 50; do
  stalls=()
  for i in $(seq 1 "$runs"); do
    rm -rf "$scratch/config" && mkdir -p "$scratch/config"
    args=(--stalls)
    [ "$splash" = program ] || args+=(--splash-ms "$splash")
    t0=$(date +%s%N)
    line=$(cd "$scratch" && XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data \
      XDG_RUNTIME_DIR=$scratch timeout 60 "$exe" "$t0" "${args[@]}" 2>/dev/null | tail -n 1)
    echo "splash $splash, run $i: $line"
    [[ $line =~ longest\ stall\ ([0-9.]+)\ ms ]] || {
      echo "bench-start-archive: no figures from run $i" >&2; exit 1; }
    stalls+=("${BASH_REMATCH[1]}")
  done
  median=$(printf '%s\n' "${stalls[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  worst=$(printf '%s\n' "${stalls[@]}" | sort -g | tail -n 1)
  echo "window thread with the archive of 10000 runs, splash $splash: longest stall median $median ms, max $worst ms"
done
