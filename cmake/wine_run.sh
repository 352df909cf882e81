#!/bin/sh
# The cross build's emulator: `wine_run.sh WINE PROGRAM ARGS...` runs a
# Windows program under Wine. Now and then, on a machine busy writing back
# large files, Wine ends a start with status 1 before the program runs,
# printing nothing. The test programs always print when they run, so such a
# start is made again (twice at most); everything else passes through as it
# came, standard output and standard error apart.
wine=$1
shift
out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
tries=0
while :; do
  "$wine" "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -ne 1 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$tries" -ge 2 ]; then break; fi
  tries=$((tries + 1))
  echo "note: Wine ended a start with status 1 and no output; starting it again" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
