#!/usr/bin/env python3
"""Runs what the README tells a sysop to type, as it stands.

    readme_test.py commands SOURCE WORK   the two commands of "Build and run", in order, on a
                                          fresh clone of SOURCE made in WORK
    readme_test.py recipe PALVEX README   the conversion recipe of "The configuration file", on
                                          a board of its own, with PALVEX first on PATH

`commands` runs the first command's text with its apt-get part left out when every package it
names is installed, and otherwise the whole text (as root without sudo, without `sudo `, as the
README says); it is skipped where that part cannot run (not root and no sudo, or apt-get failing
for want of a network). The suite the second command runs is told by PALVEX_README_TEST_INSIDE
not to run this test again; on root it must skip nothing else. Exit status 77 is a skip.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
INSIDE = "PALVEX_README_TEST_INSIDE"
CLONE = "git clone REPOSITORY palvex"
SECOND = "cd palvex && cmake --workflow --preset default"


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(SKIPPED)


def section(readme, title):
    """The lines of the README's section `## title`, up to the next heading of its level."""
    lines = open(readme, encoding="utf-8").read().splitlines()
    start = lines.index(f"## {title}") + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("## ")), len(lines))
    return lines[start:end]


def code_blocks(lines):
    """The indented code blocks of `lines` (four blanks, after a blank line), each a list."""
    blocks, current, previous = [], None, ""
    for line in lines:
        if line.startswith("    ") and (current is not None or previous.strip() == ""):
            if current is None:
                current = []
                blocks.append(current)
            current.append(line[4:])
        elif line.strip() or current is None:
            current = None
        previous = line
    return [[line for line in block if line.strip()] for block in blocks]


def installed(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package],
                            capture_output=True, text=True, check=False)
    return result.stdout.endswith("install ok installed")


# What the suite runs or builds with, beyond a compiler's own: each must come from a package the
# first command installs (or one of those needs), or from one every Debian system has.
NEEDED = ["git", "cmake", "ninja", "g++", "python3", "mandoc", "setfacl", "getfacl", "setfattr",
          "iconv", "bash", "setpriv", "unshare", "stty", "timeout",
          "/usr/include/gtest/gtest.h", "/usr/include/nlohmann/json.hpp"]


def owner(path):
    """The package that installed `path` (as usrmerge has it, under /bin or /usr/bin), or None."""
    for candidate in (path, re.sub(r"^/usr/bin/", "/bin/", path)):
        result = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True,
                                check=False)
        if result.returncode == 0:
            return result.stdout.split(":")[0]
    return None


def field(package, name):
    return subprocess.run(["dpkg-query", "-W", f"-f=${{{name}}}", package], capture_output=True,
                          text=True, check=False).stdout


def uninstalled_needs(packages):
    """What the suite needs that none of `packages` brings, as problems; checked on this machine,
    whose packages' files tell where each comes from."""
    if shutil.which("dpkg-query") is None:
        return []
    brought = set(packages)
    for package in packages:
        for kind in ("Pre-Depends", "Depends"):
            brought.update(re.findall(r"(?:^|[,|] *)([a-z0-9.+-]+)", field(package, kind)))
    problems = []
    for need in NEEDED:
        path = need if need.startswith("/") else shutil.which(need, path="/usr/bin:/bin:/usr/sbin:/sbin")
        package = owner(path) if path else None
        if package is None:
            continue  # not installed here: the apt part, if it runs, has to bring it
        everywhere = field(package, "Essential") == "yes" or field(package, "Priority") == "required"
        if package not in brought and not everywhere:
            problems.append(f"the first command does not install {package}, which {need} is of")
    return problems


def run_shell(text, directory, environment):
    print(f"$ {text}", flush=True)
    return subprocess.run(["sh", "-c", text], cwd=directory, env=environment,
                          stdin=subprocess.DEVNULL, check=False).returncode


def commands(source, work):
    if os.environ.get(INSIDE):
        skip("this suite runs inside the README's commands already")
    readme = os.path.join(source, "README.md")
    blocks = code_blocks(section(readme, "Build and run"))
    if len(blocks) < 2 or len(blocks[0]) != 1 or blocks[1] != [SECOND]:
        return [f"'Build and run' does not open with one command and then '{SECOND}': {blocks}"]
    first = blocks[0][0]
    if f" && {CLONE} && cd palvex && " not in first:
        return [f"the first command does not clone into palvex/ and go there: {first}"]
    text = open(readme, encoding="utf-8").read()
    if text.count("git clone") != 1:
        return ["the README clones more than once: every command after the first uses its clone"]
    # Every other build command starts where the first one did, in its clone.
    for line in re.findall(r"^ {4,}(.*cmake --workflow.*)$", text, re.M):
        if not re.match(r"^(sudo apt-get install -y [a-z0-9.+ -]+ && )?cd palvex && ", line):
            return [f"a command does not start from the first one's directory: {line}"]
    apt, rest = first.split(f" && {CLONE} && ", 1)
    rest = f"{CLONE} && {rest}"
    install = re.search(r"apt-get install -y ((?:[a-z0-9.+-]+ ?)+)$", apt)
    if not apt.startswith("sudo apt-get update && sudo apt-get install -y ") or not install:
        return [f"the first command's apt-get part is not update, then install -y: {apt}"]
    packages = install.group(1).split()
    if subprocess.run(["git", "-C", source, "rev-parse", "HEAD"], capture_output=True,
                      check=False).returncode != 0:
        skip(f"{source} is no git checkout to clone")

    problems = uninstalled_needs(packages)
    if problems:
        return problems

    missing = [p for p in packages if not installed(p)]
    if not missing:
        text = rest
    elif os.geteuid() == 0 and shutil.which("sudo") is None:
        text = first.replace("sudo ", "")
    elif shutil.which("sudo") is None:
        skip(f"needs {' '.join(missing)} installed, and there is neither root nor sudo")
    else:
        text = first
    # The clone is of the repository's committed state, as anyone's clone is.
    text = text.replace("REPOSITORY", source)

    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    environment = dict(os.environ, **{INSIDE: "1"})
    status = run_shell(text, work, environment)
    if status != 0 and missing and any(not installed(p) for p in missing):
        skip(f"apt-get could not install {' '.join(missing)} (no network for apt?)")
    if status != 0:
        return [f"the first command exited with {status}"]
    clone = os.path.join(work, "palvex")
    written = os.path.join(clone, "build", "default", "example-board", "BULLETIN.BBS")
    golden = os.path.join(clone, "tests", "data", "EXAMPLE.BBS")
    if not os.path.exists(written) or open(written, "rb").read() != open(golden, "rb").read():
        return ["the first command did not write the example board's golden display file"]

    commit = subprocess.run(["git", "-C", clone, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True, check=False).stdout.strip()
    print(f"the clone is of commit {commit}", flush=True)
    status = run_shell(SECOND, work, environment)
    if status != 0:
        return [f"the second command exited with {status}"]
    log = os.path.join(clone, "build", "default", "Testing", "Temporary", "LastTest.log")
    skips = skipped_tests(open(log, encoding="utf-8", errors="replace").read())
    others = sorted(set(skips) - {"ReadmeCommands.BuildAndTestOnAFreshClone"})
    if others and os.geteuid() == 0:
        return [f"the second command skipped {others}: its first command installs too little"]
    if others:
        print(f"skipped there, not as root: {others}")
    shutil.rmtree(work, ignore_errors=True)
    return []


def skipped_tests(log):
    """The tests a ctest log shows skipped: by their exit status, or by GoogleTest."""
    skipped = []
    for test in re.split(r"^(?=\d+/\d+ Testing: )", log, flags=re.M):
        name = re.match(r"\d+/\d+ Testing: (\S+)", test)
        if name and ("[  SKIPPED ]" in test or re.search(r"^skipped: ", test, re.M)):
            skipped.append(name.group(1))
    return skipped


def recipe(palvex, readme):
    """The conversion recipe on a board laid out as "Beside a board in a DOS emulator" says,
    with /srv/bbs in a scratch directory: a file typed in UTF-8 with characters code page 437
    lacks comes out whole, --check reads the new file, and the run then counts every level."""
    blocks = [b for b in code_blocks(section(readme, "The configuration file"))
              if any("//TRANSLIT" in line for line in b)]
    if len(blocks) != 1 or len(blocks[0]) != 3:
        return [f"no recipe of three lines with //TRANSLIT: {blocks}"]
    lines = blocks[0]
    if "--check" not in lines[1] or not lines[2].startswith("mv "):
        return [f"the recipe is not convert, then --check, then the move: {lines}"]
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        srv = os.path.join(scratch, "srv", "bbs")
        here = os.path.join(srv, "PALVEX")
        os.makedirs(here)
        os.makedirs(os.path.join(srv, "BBS", "DISPLAY"))
        bin_dir = os.path.join(scratch, "bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(palvex), os.path.join(bin_dir, "palvex"))
        # Five levels, the first description with characters code page 437 lacks.
        levels = [10, 20, 30, 40, 255]
        text = "Palvex\nC:\\BBS\\\nC:\\BBS\\DISPLAY\\LEVELS\nLevels\n"
        text += "10\nNew – callers ✓ €\n"
        text += "".join(f"{level}\nLevel {level} élite\n" for level in levels[1:])
        open(os.path.join(here, "palvex.txt"), "w", encoding="utf-8").write(text)
        old = b"Old\r\nC:\\BBS\\\r\nC:\\BBS\\DISPLAY\\LEVELS\r\nx\r\n10\r\nOld\r\n"
        open(os.path.join(here, "PALVEX.CFG"), "wb").write(old)
        open(os.path.join(srv, "BBS", "USERS.DAT"), "wb").write(bytes(1024))
        environment = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        for number, line in enumerate(lines, 1):
            status = run_shell(line.replace("/srv/bbs", srv), here, environment)
            # --check's 3: something to look at (the users at a level the table lacks).
            if status not in ((0, 3) if number == 2 else (0,)):
                problems.append(f"recipe line {number} exited with {status}: {line}")
            if number == 2 and open(os.path.join(here, "PALVEX.CFG"), "rb").read() != old:
                problems.append("the board's PALVEX.CFG changed before the move")
        result = subprocess.run([palvex, "-qv", "--drive", f"C={srv}"], cwd=here,
                                capture_output=True, text=True, check=False)
        if result.returncode != 0 or not result.stderr.endswith(": 1 record, 5 levels\n"):
            problems.append(f"the converted board's run: {result.returncode} {result.stderr}")
        converted = open(os.path.join(here, "PALVEX.CFG"), "rb").read()
        if b"New - callers ? EUR" not in converted or "élite".encode("cp437") not in converted:
            problems.append(f"the converted file: {converted!r}")
        if os.path.exists(os.path.join(here, "NEW")):
            problems.append("the recipe left NEW behind")
    return problems


def main(argv):
    verbs = {"commands": commands, "recipe": recipe}
    if len(argv) != 4 or argv[1] not in verbs:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems = verbs[argv[1]](os.path.abspath(argv[2]), os.path.abspath(argv[3]))
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
