#!/usr/bin/env bash
# Checks a built palvex .deb as a sysop would meet it: lintian, the fields of a program linked
# whole, the same program in the tar.gz beside it, then installed with dpkg -i, the program from
# PATH on a copy of the example board and with no descriptor to spare, the man page, the
# scheduler examples run as they stand against a board laid out as they describe it,
# systemd-analyze verify on the units, and dpkg -r leaving nothing behind. Needs root; refuses to
# run where palvex is installed, and removes the package again however it ends.
#
#     tests/package/check_deb.sh build/default/palvex_VERSION_amd64.deb
set -euo pipefail

fail() {
  echo "check_deb: $*" >&2
  exit 1
}

(($# == 1)) || fail "usage: $0 PACKAGE.deb (one file)"
deb=$(realpath "$1")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
golden=$source_dir/tests/data/EXAMPLE.BBS
docs=/usr/share/doc/palvex
[[ -f $deb ]] || fail "no package $deb"
((EUID == 0)) || fail "needs root, for dpkg -i"

package_state() { dpkg-query -W -f='${db:Status-Status}' palvex 2>/dev/null || true; }
case $(package_state) in
  "" | not-installed) ;;
  *) fail "palvex is already on this machine ($(package_state)); remove it first" ;;
esac

work=$(mktemp -d)
cleanup() {
  local status=$?
  if [[ $(package_state) != "" && $(package_state) != not-installed ]]; then
    dpkg -r palvex >/dev/null || status=1
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

echo "--- lintian"
lintian --fail-on error,warning --info "$deb"

echo "--- the fields of a program linked whole"
# dpkg-shlibdeps finds no shared library to depend on; Debian asks for the sources of what the
# program carries instead, each with the exact version linked in.
fields=$(dpkg-deb -f "$deb")
! grep -q '^Depends:' <<<"$fields" || fail "the package has $(grep '^Depends:' <<<"$fields")"
# The default preset builds with g++, from gcc-N, and links the C library from glibc.
gcc=gcc-$(g++ -dumpversion)
expected="$gcc (= $(dpkg-query -W -f='${source:Version}' "libstdc++-${gcc#gcc-}-dev")), \
glibc (= $(dpkg-query -W -f='${source:Version}' libc6-dev))"
[[ $(dpkg-deb -f "$deb" Built-Using) == "$expected" ]] ||
  fail "Built-Using is '$(dpkg-deb -f "$deb" Built-Using)', not '$expected'"

echo "--- the tar.gz beside it holds the same program"
version=$(dpkg-deb -f "$deb" Version)
tarball=$(dirname "$deb")/palvex-$version-Linux.tar.gz
[[ -f $tarball ]] || fail "no $tarball beside the package"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/palvex >"$work/deb-palvex"
tar -xzOf "$tarball" "palvex-$version-Linux/bin/palvex" >"$work/tar-palvex"
cmp "$work/deb-palvex" "$work/tar-palvex" || fail "$tarball holds another bin/palvex"

# What the package holds, and which of its directories the machine already has.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$' \
  >"$work/paths"
while read -r path; do
  if [[ -d $path ]]; then echo "$path"; elif [[ -e $path || -L $path ]]; then
    fail "$path is already on this machine and would be overwritten"
  fi
done <"$work/paths" >"$work/existing-dirs"

echo "--- dpkg -i"
# A minimal image may tell dpkg to leave out documentation; this check needs ours.
dpkg -i --path-include="$docs/*" --path-include='/usr/share/man/man1/palvex.1.gz' "$deb"

echo "--- the installed palvex on a copy of the example board"
[[ $(command -v palvex) == /usr/bin/palvex ]] || fail "palvex on PATH is $(command -v palvex)"
[[ $(palvex --version) == "palvex $version" ]] || fail "palvex --version: $(palvex --version)"
cp -r "$docs/examples" "$work/board"
(cd "$work/board" && palvex </dev/null >"$work/output") || fail "palvex exited with $?"
cmp "$work/board/BULLETIN.BBS" "$golden" || fail "BULLETIN.BBS differs from $golden"

echo "--- the installed palvex is linked whole: no loader, even with no descriptor to spare"
python3 "$source_dir/tests/check_static_program.py" /usr/bin/palvex
status=0
(cd "$work/board" && ulimit -n 3 && exec palvex) </dev/null >"$work/output" 2>&1 || status=$?
((status == 53)) || fail "palvex under ulimit -n 3 exited with $status: $(cat "$work/output")"
grep -q "File not found" "$work/output" || fail "palvex under ulimit -n 3: $(cat "$work/output")"

echo "--- man -w palvex"
[[ $(man -w palvex) == /usr/share/man/man1/palvex.1.gz ]] || fail "man -w palvex: $(man -w palvex)"

# The board both scheduler examples describe: its emulator mounts /srv/bbs as C:, PALVEX.CFG in
# C:\PALVEX names C:\BBS\ and C:\BBS\DISPLAY\LEVELS. Here it is under $work, and the examples'
# /srv/bbs is changed to match, nothing else.
srv=$work/srv/bbs
mkdir -p "$srv/PALVEX" "$srv/BBS/DISPLAY"
cp "$docs/examples/USERS.DAT" "$srv/BBS/"
awk 'NR == 2 { printf "C:\\BBS\\\r\n"; next }
     NR == 3 { printf "C:\\BBS\\DISPLAY\\LEVELS\r\n"; next } { print }' \
  "$docs/examples/PALVEX.CFG" >"$srv/PALVEX/PALVEX.CFG"
on_board() { sed "s|/srv/bbs|$srv|g"; }

echo "--- the cron example: silent on success, the error report on failure"
cron_path=$(sed -n 's/^PATH=//p' "$docs/examples/cron")
cron_command=$(grep -E '^[0-9*]' "$docs/examples/cron" | awk '{ $1=$2=$3=$4=$5=$6=""; print }' |
  on_board)
[[ -n $cron_path && -n $cron_command ]] || fail "no PATH= or job line in $docs/examples/cron"
run_cron_job() { (cd / && env -i PATH="$cron_path" sh -c "$cron_command" </dev/null >"$work/mail" 2>&1); }
run_cron_job || fail "the cron job exited with $?: $(cat "$work/mail")"
[[ ! -s $work/mail ]] || fail "the cron job printed on success: $(cat "$work/mail")"
cmp "$srv/BBS/DISPLAY/LEVELS.BBS" "$golden" || fail "the cron job's LEVELS.BBS differs"
mv "$srv/BBS/USERS.DAT" "$srv/BBS/USERS.OLD"
status=0
run_cron_job || status=$?
((status == 53)) || fail "the cron job without USERS.DAT exited with $status, not 53"
grep -q "File not found" "$work/mail" || fail "the cron job's failure mailed: $(cat "$work/mail")"
mv "$srv/BBS/USERS.OLD" "$srv/BBS/USERS.DAT"

echo "--- the systemd example's command, in its working directory"
unit=$docs/examples/systemd/palvex.service
setting() { sed -n "s/^$1=//p" "$unit" | on_board; }
rm "$srv/BBS/DISPLAY/LEVELS.BBS"
(cd "$(setting WorkingDirectory)" && eval "$(setting ExecStart)" </dev/null >"$work/journal" 2>&1) ||
  fail "the service's ExecStart exited with $?: $(cat "$work/journal")"
[[ ! -s $work/journal ]] || fail "the service printed on success: $(cat "$work/journal")"
cmp "$srv/BBS/DISPLAY/LEVELS.BBS" "$golden" || fail "the service's LEVELS.BBS differs"
[[ $(setting ReadWritePaths) == "$srv/BBS/DISPLAY" ]] ||
  fail "ReadWritePaths= is not the display file's directory: $(setting ReadWritePaths)"

if command -v systemd-analyze >/dev/null; then
  echo "--- systemd-analyze verify"
  verified=$(cd / && systemd-analyze verify "$unit" "$docs/examples/systemd/palvex.timer" 2>&1) ||
    fail "systemd-analyze verify: $verified"
  [[ -z $verified ]] || fail "systemd-analyze verify: $verified"
else
  echo "--- skipped systemd-analyze verify: not installed (Debian: systemd)"
fi

echo "--- dpkg -r"
dpkg -r palvex
[[ $(package_state) == "" || $(package_state) == not-installed ]] ||
  fail "after dpkg -r palvex is $(package_state)"
while read -r path; do
  if [[ -e $path || -L $path ]] && ! grep -qxF "$path" "$work/existing-dirs"; then
    fail "dpkg -r left $path behind"
  fi
done <"$work/paths"
echo "--- the package installed, ran and left nothing behind"
