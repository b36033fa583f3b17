#!/usr/bin/env bash
# Checks the Windows zip as a sysop would meet it: exactly the program, the README and the
# example board, unpacked anywhere, and palvex.exe run under Wine on the example board as it
# came, giving the golden display file. The build's own Wine prefix is used, and its server
# stopped again however the check ends.
#
#     tests/package/check_windows_zip.sh build/windows/palvex-VERSION-windows-x64.zip
set -euo pipefail

fail() {
  echo "check_windows_zip: $*" >&2
  exit 1
}

(($# == 1)) || fail "usage: $0 PACKAGE.zip (one file)"
zip=$(realpath "$1")
build_dir=$(dirname "$zip")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
wine_run=$build_dir/wine-run
[[ -f $zip ]] || fail "no package $zip"
[[ -x $wine_run ]] || fail "no $wine_run: not a Windows build directory"

work=$(mktemp -d)
cleanup() {
  local status=$?
  "$wine_run" --server -k 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

(cd "$work" && cmake -E tar xf "$zip")
listing=$(cd "$work" && find . -type f | sort | tr '\n' ' ')
expected="./README.md ./example-board/PALVEX.CFG ./example-board/USERS.DAT ./palvex.exe "
[[ $listing == "$expected" ]] || fail "the zip holds $listing, not $expected"
cmp -s "$work/README.md" "$source_dir/README.md" || fail "README.md is not the source's"

(cd "$work/example-board" && "$wine_run" ../palvex.exe -q) || fail "palvex.exe failed: $?"
cmp -s "$work/example-board/BULLETIN.BBS" "$source_dir/tests/data/EXAMPLE.BBS" ||
  fail "the example board's display file is not the golden one"
echo "check_windows_zip: $zip is complete and palvex.exe writes the golden display file"
