#!/bin/sh
# make_wine_prefix.sh WINE_RUN LOG PREFIX TMPDIR: makes the build's Wine prefix with wineboot,
# keeping what Wine says in LOG. A failed first try is tried once more; if that fails too, LOG
# and the facts Wine checks before it starts (who runs it, who owns the prefix, its directory and
# Wine's TMPDIR) are shown, as they are all there is to go on in a CI log.
wine_run=$1
log=$2
prefix=$3
tmp=$4
: >"$log"
for try in 1 2; do
  [ "$try" = 1 ] || sleep 2
  echo "--- wineboot -i, try $try" >>"$log"
  "$wine_run" wineboot -i >>"$log" 2>&1 </dev/null && exit 0
  echo "--- exit status $?" >>"$log"
done
{
  echo "--- running as $(id)"
  for path in "$(dirname "$prefix")" "$prefix" "$tmp" "$tmp"/*; do
    [ -e "$path" ] && ls -ld "$path"
  done
  echo "--- $(uname -r); $(df -PT "$(dirname "$prefix")" | tail -n 1)"
} >>"$log" 2>&1
echo "make_wine_prefix: wineboot failed twice; what Wine said:" >&2
cat "$log" >&2
exit 1
