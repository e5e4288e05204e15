#!/bin/sh
# Builds the libFuzzer targets in a clang build of their own (build-fuzz/,
# AddressSanitizer and UndefinedBehaviorSanitizer) from the project's own
# CMake targets, so they compile with the program's sources, definitions and
# libraries; then runs each for a bounded time, starting from the committed
# seed corpus. New inputs go to build-fuzz/corpus/<target>, crashes to
# build-fuzz/crashes/<target>. Fails when a target does not build or finds a
# crash.
#   FUZZ_SECONDS       time per target (default 20)
#   FUZZ_TARGETS       targets to run (default all that the build defines)
#   FUZZ_BUILD         the build folder (default build-fuzz)
#   FUZZ_CMAKE_FLAGS   more configure options (a compiler launcher, ...)
#   JOBS               parallel compile jobs (default: the processors)
#   FUZZ_BUILD_ONLY    1: build the targets and stop
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${FUZZ_BUILD:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-20}
jobs=${JOBS:-$(nproc)}

# shellcheck disable=SC2086
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="${CC_FUZZ:-clang}" -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" \
  -DLIBRATO_FUZZ=ON -DLIBRATO_SANITIZE=address,undefined \
  -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=undefined -DCMAKE_C_FLAGS=-fno-sanitize-recover=undefined \
  -DLIBRATO_WITH_APP=OFF -DLIBRATO_WITH_BENCH=OFF ${FUZZ_CMAKE_FLAGS:-} >/dev/null
if ! cmake --build "$out" --target librato_fuzz_targets -j "$jobs" >"$out/build.log" 2>&1; then
  cat "$out/build.log" >&2
  echo "fuzz: the targets do not build (see $out/build.log)" >&2
  exit 1
fi
[ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0
targets=${FUZZ_TARGETS:-$(cat "$out/fuzz-targets.txt")}
[ -n "$targets" ] || { echo "fuzz: no targets" >&2; exit 1; }

status=0
for t in $targets; do
  program="$out/tests/fuzz/fuzz_$t"
  if [ ! -x "$program" ]; then
    echo "fuzz $t: no such target" >&2
    status=1
    continue
  fi
  mkdir -p "$out/corpus/$t" "$out/crashes/$t"
  echo "fuzz $t: ${seconds}s"
  if ! "$program" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$out/crashes/$t/" "$out/corpus/$t" "$root/tests/fuzz/corpus/$t" \
      >"$out/fuzz_$t.log" 2>&1; then
    tail -n 40 "$out/fuzz_$t.log" >&2
    echo "fuzz $t: FAILED (see $out/fuzz_$t.log and $out/crashes/$t/)" >&2
    status=1
  else
    grep -E 'stat::number_of_executed_units|stat::new_units_added' "$out/fuzz_$t.log" | tr '\n' ' '
    echo
  fi
done
exit $status
