#!/usr/bin/env bash
# Checks the Windows zip as a sysop would meet it: exactly the program, the README, the manual
# as a web page, the example board and the Task Scheduler example, unpacked anywhere; palvex.exe
# run under Wine on the example board as it came, giving the golden display file; the manual
# the program's own, with every option of its --help; the task's XML a nightly run of
# palvex.exe -q, whose command, run as the task gives it against the example board, gives the
# golden display file too, and add-task.cmd registering it with schtasks (and schtasks /Delete
# removing it). The build's own Wine prefix is used, and its server stopped again however the
# check ends.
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
expected="./README.md ./example-board/PALVEX.CFG ./example-board/USERS.DAT ./palvex.exe \
./palvex.html ./task-scheduler/add-task.cmd ./task-scheduler/palvex-task.xml "
[[ $listing == "$expected" ]] || fail "the zip holds $listing, not $expected"
cmp -s "$work/README.md" "$source_dir/README.md" || fail "README.md is not the source's"

golden=$source_dir/tests/data/EXAMPLE.BBS
cp -r "$work/example-board" "$work/board"
(cd "$work/example-board" && "$wine_run" ../palvex.exe -q) || fail "palvex.exe failed: $?"
cmp -s "$work/example-board/BULLETIN.BBS" "$golden" ||
  fail "the example board's display file is not the golden one"

# The manual: the page of this version, every option of --help in it.
html=$work/palvex.html
version=$("$wine_run" "$work/palvex.exe" --version | tr -d '\r')
grep -q '<title>PALVEX(1)</title>' "$html" || fail "palvex.html is not the manual"
grep -qF "foot-os\">$version<" "$html" || fail "palvex.html is not the manual of $version"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES; do
  grep -qF ">$section<" "$html" || fail "palvex.html has no section $section"
done
options=$("$wine_run" "$work/palvex.exe" --help | tr -d '\r' | sed -n 's/^ \{1,\}\(-[^ ]*\).*/\1/p' |
  tr ',' '\n')
[[ -n $options ]] || fail "no options in palvex.exe --help"
for option in $options; do
  grep -qF "class=\"Fl\">$option<" "$html" || fail "palvex.html does not name $option"
done

# The task: its XML read as Task Scheduler reads it, and its command run as the task runs it,
# palvex.exe where the task names it and its working directory the example board's.
task=$work/task-scheduler/palvex-task.xml
action=$(
  python3 - "$task" <<'PY'
import sys
import xml.etree.ElementTree as tree

def fail(problem):
    print(problem)
    sys.exit(1)

ns = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
task = tree.parse(sys.argv[1]).getroot()
if task.tag != "{%s}Task" % ns["t"]:
    fail("not a Task Scheduler task: " + task.tag)
def one(path):
    found = task.findall(path, ns)
    if len(found) != 1 or not (found[0].text or "").strip():
        fail("needs one " + path)
    return found[0].text.strip()
if one("t:Triggers/t:CalendarTrigger/t:ScheduleByDay/t:DaysInterval") != "1":
    fail("not a task of every day")
if one("t:Settings/t:StartWhenAvailable") != "true":
    fail("a night missed is not made up")
if len(task.findall("t:Actions/t:Exec", ns)) != 1:
    fail("needs exactly one action")
command = one("t:Actions/t:Exec/t:Command")
if not command.lower().endswith("\\palvex.exe"):
    fail("its command is not palvex.exe: " + command)
arguments = one("t:Actions/t:Exec/t:Arguments").split()
if "-q" not in arguments:
    fail("its run is not quiet (-q): a failed run would wait for a key")
print(one("t:Actions/t:Exec/t:WorkingDirectory"))
print(" ".join(arguments))
PY
) || fail "palvex-task.xml: $action"
read -r -d '' task_directory task_arguments <<<"$action" || true
[[ $task_directory == [A-Z]:'\'* ]] ||
  fail "the task's working directory is not a Windows path: $task_directory"
# shellcheck disable=SC2086 # the task's arguments, split as Task Scheduler splits them
(cd "$work/board" && "$wine_run" "$work/palvex.exe" $task_arguments </dev/null >"$work/task.out" \
  2>&1) || fail "the task's command failed: $(cat "$work/task.out")"
[[ ! -s $work/task.out ]] || fail "the task's command printed on success: $(cat "$work/task.out")"
cmp -s "$work/board/BULLETIN.BBS" "$golden" || fail "the task's display file is not the golden one"

# add-task.cmd registers the task by the schtasks line it holds; schtasks /Delete removes it.
grep -q '^schtasks /Create /TN Palvex /XML "%~dp0palvex-task.xml"'$'\r''$' \
  "$work/task-scheduler/add-task.cmd" || fail "add-task.cmd has no schtasks line (CR LF)"
tasks=$build_dir/wine-prefix/drive_c/windows/system32/tasks
[[ ! -e $tasks/Palvex ]] || fail "the Wine prefix has a task Palvex already"
"$wine_run" cmd /c "Z:${work//\//\\}\\task-scheduler\\add-task.cmd" >"$work/schtasks.out" 2>&1 ||
  fail "add-task.cmd failed: $(cat "$work/schtasks.out")"
[[ -f $tasks/Palvex ]] || fail "add-task.cmd registered no task Palvex: $(cat "$work/schtasks.out")"
"$wine_run" schtasks /Delete /TN Palvex /F >"$work/schtasks.out" 2>&1 ||
  fail "schtasks /Delete failed: $(cat "$work/schtasks.out")"
[[ ! -e $tasks/Palvex ]] || fail "schtasks /Delete left the task Palvex"
echo "check_windows_zip: $zip is complete, palvex.exe and the task's command write the golden" \
  "display file, and add-task.cmd registers the task"
