#!/usr/bin/env bash
# Checks a built palvex .deb as a sysop would meet it: lintian, the fields of a program linked
# whole, the same program in the tar.gz beside it, then installed with dpkg -i, the program from
# PATH on a copy of the example board and with no descriptor to spare, the man page, the bash
# completion, the scheduler examples run as they stand against boards laid out as they describe
# them (the systemd template for an instance, with and without its drop-in for a display
# directory elsewhere), systemd-analyze verify on the units, the README's steps that copy the
# examples into place and its removal steps followed against a directory of the check's own, and
# dpkg -r leaving nothing behind. Needs root; refuses to run where palvex is installed, and
# removes the package again however it ends.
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

echo "--- the bash completion"
completion=/usr/share/bash-completion/completions/palvex
[[ -f $completion ]] || fail "no $completion"
python3 "$source_dir/tests/completion_test.py" /usr/bin/palvex "$completion" ||
  fail "the installed completion does not complete palvex's options"

# The boards both scheduler examples describe, each in /srv/bbs/BOARD, which its emulator mounts
# as C:, PALVEX.CFG in C:\PALVEX naming C:\BBS\ and C:\BBS\DISPLAY\LEVELS (the board "other",
# for the drop-in, D:\LEVELS on /srv/www/bulletins). Here they are under $work, and the
# examples' /srv is changed to match, nothing else.
srv=$work/srv
board() { # NAME LINE3
  mkdir -p "$srv/bbs/$1/PALVEX" "$srv/bbs/$1/BBS/DISPLAY"
  cp "$docs/examples/USERS.DAT" "$srv/bbs/$1/BBS/"
  display=$2 awk 'NR == 2 { printf "C:\\BBS\\\r\n"; next }
       NR == 3 { printf "%s\r\n", ENVIRON["display"]; next } { print }' \
    "$docs/examples/PALVEX.CFG" >"$srv/bbs/$1/PALVEX/PALVEX.CFG"
}
board main 'C:\BBS\DISPLAY\LEVELS'
board other 'D:\LEVELS'
mkdir -p "$srv/www/bulletins"
on_board() { sed "s|/srv/|$srv/|g"; }

echo "--- the cron example: silent on success, the error report on failure"
cron_path=$(sed -n 's/^PATH=//p' "$docs/examples/cron")
cron_command=$(grep -E '^[0-9*]' "$docs/examples/cron" | awk '{ $1=$2=$3=$4=$5=$6=""; print }' |
  on_board)
[[ -n $cron_path && -n $cron_command ]] || fail "no PATH= or job line in $docs/examples/cron"
run_cron_job() { (cd / && env -i PATH="$cron_path" sh -c "$cron_command" </dev/null >"$work/mail" 2>&1); }
run_cron_job || fail "the cron job exited with $?: $(cat "$work/mail")"
[[ ! -s $work/mail ]] || fail "the cron job printed on success: $(cat "$work/mail")"
cmp "$srv/bbs/main/BBS/DISPLAY/LEVELS.BBS" "$golden" || fail "the cron job's LEVELS.BBS differs"
mv "$srv/bbs/main/BBS/USERS.DAT" "$srv/bbs/main/BBS/USERS.OLD"
status=0
run_cron_job || status=$?
((status == 53)) || fail "the cron job without USERS.DAT exited with $status, not 53"
grep -q "File not found" "$work/mail" || fail "the cron job's failure mailed: $(cat "$work/mail")"
mv "$srv/bbs/main/BBS/USERS.OLD" "$srv/bbs/main/BBS/USERS.DAT"
rm "$srv/bbs/main/BBS/DISPLAY/LEVELS.BBS"

# The template's settings for an instance, as systemd reads them: %i the instance, each drop-in
# after the unit, ReadWritePaths= adding to the list, an empty ExecStart= dropping the commands
# before it.
units=$docs/examples/systemd
setting() { # NAME INSTANCE [DROP-IN]
  cat "$units/palvex@.service" "${@:3}" | sed -n "s/^$1=//p" | sed "s/%i/$2/g" | on_board |
    awk -v name="$1" 'name == "ExecStart" && $0 == "" { n = 0; next } { line[++n] = $0 }
      END { for (i = 1; i <= n; i++) print line[i] }'
}
run_instance() { # INSTANCE [DROP-IN]
  local directory command
  directory=$(setting WorkingDirectory "$@")
  command=$(setting ExecStart "$@")
  [[ $(wc -l <<<"$command") == 1 ]] || fail "palvex@$1 has not one ExecStart=: $command"
  (cd "$directory" && eval "$command" </dev/null >"$work/journal" 2>&1) ||
    fail "palvex@$1's ExecStart exited with $?: $(cat "$work/journal")"
  [[ ! -s $work/journal ]] || fail "palvex@$1 printed on success: $(cat "$work/journal")"
}
# The display file's directory lies under one of the instance's ReadWritePaths=.
writable() { # INSTANCE DIRECTORY [DROP-IN]
  local path
  while read -r path; do
    [[ $2 == "$path" || $2 == "$path"/* ]] && return 0
  done < <(setting ReadWritePaths "$1" "${@:3}" | tr ' ' '\n')
  return 1
}

echo "--- the systemd template's command, for an instance, in its working directory"
run_instance main
cmp "$srv/bbs/main/BBS/DISPLAY/LEVELS.BBS" "$golden" || fail "palvex@main's LEVELS.BBS differs"
writable main "$srv/bbs/main/BBS/DISPLAY" ||
  fail "ReadWritePaths= of palvex@main does not hold its display file: $(setting ReadWritePaths main)"
[[ $(setting ReadWritePaths main) == "$srv/bbs/main" ]] ||
  fail "ReadWritePaths= of palvex@main is not the board's directory: $(setting ReadWritePaths main)"

# -v's line, as the README gives it for this board (whose C: is /srv/bbs there).
said=$(grep -o 'palvex: wrote [^`]*' "$docs/README.md" | head -n 1 | sed "s|/srv/bbs/|$srv/bbs/main/|")
[[ -n $said ]] || fail "the README shows no line of -v"
(cd "$(setting WorkingDirectory main)" && eval "$(setting ExecStart main) -v" </dev/null \
  >/dev/null 2>"$work/journal") || fail "palvex@main with -v exited with $?"
# Its first line is the display file's; a line for each sibling follows.
[[ $(head -n 1 "$work/journal") == "$said" ]] ||
  fail "palvex@main with -v said '$(cat "$work/journal")', not the README's '$said'"

echo "--- the drop-in: a display directory outside the board's"
dropin=$units/display-elsewhere.conf
! writable other "$srv/www/bulletins" || fail "without its drop-in palvex@other may write D:"
run_instance other "$dropin"
cmp "$srv/www/bulletins/LEVELS.BBS" "$golden" || fail "palvex@other's LEVELS.BBS differs"
writable other "$srv/www/bulletins" "$dropin" ||
  fail "with the drop-in, ReadWritePaths= of palvex@other lacks its display directory"
writable other "$srv/bbs/other" "$dropin" || fail "the drop-in drops the board's own directory"
# The README shows the drop-in as it is shipped.
while read -r line; do
  grep -qxF "      $line" "$docs/README.md" || fail "the README does not show the drop-in's '$line'"
done < <(grep -v '^#' "$dropin")

if command -v systemd-analyze >/dev/null; then
  echo "--- systemd-analyze verify, the template's instances and the drop-in"
  unit_path=$work/units
  mkdir -p "$unit_path/palvex@other.service.d"
  cp "$units/palvex@.service" "$units/palvex@.timer" "$unit_path/"
  cp "$dropin" "$unit_path/palvex@other.service.d/display.conf"
  verified=$(cd / && SYSTEMD_UNIT_PATH=$unit_path: systemd-analyze verify palvex@main.service \
    palvex@main.timer palvex@other.service 2>&1) || fail "systemd-analyze verify: $verified"
  [[ -z $verified ]] || fail "systemd-analyze verify: $verified"
else
  echo "--- skipped systemd-analyze verify: not installed (Debian: systemd)"
fi

echo "--- the README's steps: the examples copied into place, then its removal"
# Every "sudo cp" and "sudo mkdir" line of the README's code, then those of its "Remove"
# section but the package's own removal, run against a root of the check's own: /etc there.
root=$work/root
mkdir -p "$root/etc/systemd/system" "$root/etc/cron.d"
in_root() { sed -e 's/^sudo //' -e "s|/etc/|$root/etc/|g"; }
readme_code() { sed -n 's/^ \{4,\}\(sudo \)/\1/p' "$docs/README.md"; }
steps=$(readme_code | grep -E '^sudo (cp|mkdir) ' | in_root)
[[ $(grep -c . <<<"$steps") -ge 3 ]] || fail "the README copies no examples into place: $steps"
(set -e; cd "$work" && eval "$steps") || fail "the README's steps failed: $steps"
for placed in systemd/system/palvex@.service systemd/system/palvex@.timer cron.d/palvex \
  systemd/system/palvex@main.service.d/display.conf; do
  [[ -f $root/etc/$placed ]] || fail "the README's steps put no /etc/$placed in place"
done
removal=$(sed -n '/^## Remove$/,/^## /p' "$docs/README.md" | sed -n 's/^ \{4\}\(sudo \)/\1/p')
# First the timer stopped, then the copies deleted, and only then the package.
order=$(grep -nE '^sudo (systemctl disable --now palvex@main.timer|rm |dpkg -r palvex)' \
  <<<"$removal" | cut -d' ' -f2 | tr '\n' ' ')
[[ $order == "systemctl rm dpkg " ]] ||
  fail "the removal does not stop, then delete, then remove the package: $removal"
(set -e; cd "$work" && eval "$(grep '^sudo rm ' <<<"$removal" | in_root)") ||
  fail "the README's removal failed"
left=$(cd "$root" && find . -name '*palvex*')
[[ -z $left ]] || fail "the README's removal left $left"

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
