#!/bin/sh
# plant_wine_links.sh DIR: makes, from the Linux side, the links and owners that a Windows program
# under Wine cannot make. Wine shows a Linux symbolic link to a directory as a reparse point, owned
# as the directory it leads to is: DIR/followed/LINK leads to DIR/mine, the running user's, and
# DIR/refused/LINK (made only as root) to DIR/theirs, another user's. A link to a file it shows as
# that file: DIR/stale/.palvex-1-1-1.tmp, named like a temporary, leads to DIR/target. And a file
# of another user it shows as the anonymous account's: DIR/owners/.palvex-2-2-2.tmp (only as root).
set -e
dir=$1
rm -rf "$dir"
mkdir -p "$dir/followed" "$dir/mine" "$dir/stale"
ln -s ../mine "$dir/followed/LINK"
echo "what the link leads to" >"$dir/target"
ln -s ../target "$dir/stale/.palvex-1-1-1.tmp"
if [ "$(id -u)" = 0 ]; then
  mkdir -p "$dir/refused" "$dir/theirs" "$dir/owners"
  chown 65534:65534 "$dir/theirs"
  echo "left by another user's run" >"$dir/owners/.palvex-2-2-2.tmp"
  chown 65534:65534 "$dir/owners/.palvex-2-2-2.tmp"
  ln -s ../theirs "$dir/refused/LINK"
fi
