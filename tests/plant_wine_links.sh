#!/bin/sh
# plant_wine_links.sh DIR: makes, from the Linux side, the links that a Windows program under Wine
# cannot make. Wine shows a Linux symbolic link to a directory as a reparse point, owned as the
# directory it leads to is: DIR/followed/LINK leads to DIR/mine, the running user's, and
# DIR/refused/LINK (made only as root) to DIR/theirs, another user's.
set -e
dir=$1
rm -rf "$dir"
mkdir -p "$dir/followed" "$dir/mine"
ln -s ../mine "$dir/followed/LINK"
if [ "$(id -u)" = 0 ]; then
  mkdir -p "$dir/refused" "$dir/theirs"
  chown 65534:65534 "$dir/theirs"
  ln -s ../theirs "$dir/refused/LINK"
fi
