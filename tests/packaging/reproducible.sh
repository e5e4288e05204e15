#!/bin/sh
# Builds the packaged programs a second time in another folder, with the
# same options, packs them, and compares the packages byte for byte with the
# first build's: nothing of the folder, the time or the order of a build may
# end up in them. On a difference, names the files that differ.
# Usage: reproducible.sh FIRST_PACKAGES SECOND_BUILD SOURCE JOBS [cmake options...]
set -eu
first=$1 second=$2 source=$3 jobs=$4
shift 4

rm -rf "$second"
mkdir -p "$second"
# Only the programs and what the packages install are built; cpack does not
# build the rest first.
cmake -S "$source" -B "$second" -DLIBRATO_WITH_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  "$@" >"$second/configure.log" 2>&1 || { cat "$second/configure.log"; exit 1; }
targets=$(sed -n 's/^set(CPACK_LIBRATO_TARGETS "\(.*\)")$/\1/p' "$second/CPackConfig.cmake" | tr ';' ' ')
[ -n "$targets" ] || { echo "no packaged targets named in $second/CPackConfig.cmake"; exit 1; }
# shellcheck disable=SC2046
cmake --build "$second" -j "$jobs" $(for t in $targets; do printf -- '--target %s ' "$t"; done) \
  >"$second/build.log" 2>&1 || { tail -n 60 "$second/build.log"; exit 1; }
(cd "$second" && cpack -G DEB -B "$second/packages" >"$second/cpack.log" 2>&1) ||
  { cat "$second/cpack.log"; exit 1; }

status=0
count=0
for deb in "$first"/*.deb; do
  name=$(basename "$deb")
  count=$((count + 1))
  if [ ! -f "$second/packages/$name" ]; then
    echo "$name: not made by the second build"
    status=1
    continue
  fi
  if cmp -s "$deb" "$second/packages/$name"; then
    echo "$name: identical ($(sha256sum <"$deb" | cut -c1-16)...)"
    continue
  fi
  status=1
  echo "$name: DIFFERS"
  a="$second/diff/a/$name" b="$second/diff/b/$name"
  mkdir -p "$a" "$b"
  dpkg-deb -R "$deb" "$a"
  dpkg-deb -R "$second/packages/$name" "$b"
  diff -r "$a" "$b" | head -n 20 || true
  dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time >"$a.list"
  dpkg-deb --fsys-tarfile "$second/packages/$name" | tar -tv --full-time >"$b.list"
  diff "$a.list" "$b.list" | head -n 20 || true
done
[ "$count" -gt 0 ] || { echo "no packages in $first"; exit 1; }
exit $status
