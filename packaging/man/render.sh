#!/bin/sh
# Renders one language of a bilingual manual page source: the lines after
# '.\"@en' belong to the English page, after '.\"@ru' to the Russian one,
# after '.\"@all' (and before the first mark) to both; @VERSION@ and @DATE@
# are filled in.
# Usage: render.sh SOURCE en|ru VERSION DATE
set -eu
[ $# -eq 4 ] || { echo "usage: render.sh SOURCE en|ru VERSION DATE" >&2; exit 2; }
awk -v lang="$2" -v version="$3" -v date="$4" '
  /^\.\\"@(en|ru|all)[ \t]*$/ { mode = substr($0, 5); sub(/[ \t]+$/, "", mode); next }
  mode == "" || mode == "all" || mode == lang {
    gsub(/@VERSION@/, version); gsub(/@DATE@/, date); print
  }
' "$1"
