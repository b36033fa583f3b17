#!/usr/bin/env python3
"""Checks the man page and the changelog against the program, the README and the build.

    man_page_test.py options PALVEX PAGE   every option of `PALVEX --help` in SYNOPSIS and
                                           OPTIONS, and no option in OPTIONS that it lacks
    man_page_test.py statuses PAGE README  EXIT STATUS lists the README's exit statuses
    man_page_test.py lint PAGE             mandoc -T lint -W warning says nothing (skipped
                                           without mandoc)
    man_page_test.py changelog FILE VERSION DATE
                                           the newest entry is VERSION, dated DATE (YYYY-MM-DD)

PAGE is the page the build made from docs/palvex.1.in, in mdoc(7).
"""

import email.utils
import re
import shutil
import subprocess
import sys

SKIPPED = 77

# An mdoc macro that can be called on a macro line: two or three letters, the first a capital.
MACRO = re.compile(r"^[A-Z][a-z][a-z]?$")
DELIMITERS = {"|", ",", ";", ":", ".", "(", ")", "[", "]"}


def macro_words(text):
    """A macro line's words as roff splits them: at blanks, a word in double quotes kept whole."""
    return [m.group(2) if m.group(1) is None else m.group(1).replace('""', '"')
            for m in re.finditer(r'"((?:[^"]|"")*)"?|(\S+)', text)]


def sections(page_text):
    """The page's .Sh sections: name to their macro lines, each split into words."""
    result = {}
    current = None
    for line in page_text.splitlines():
        if not line.startswith("."):
            continue
        words = macro_words(line[1:].replace("\\-", "-").replace("\\&", ""))
        if not words:
            continue
        if words[0] == "Sh":
            current = " ".join(words[1:])
            result[current] = []
        elif current is not None:
            result[current].append(words)
    return result


def flags(lines):
    """Every option a section names with Fl: `.Fl C | -directory` names -C and --directory."""
    found = set()
    for words in lines:
        in_flags = False
        for word in words:
            if word == "Fl":
                in_flags = True
            elif MACRO.match(word):
                in_flags = False
            elif in_flags and word not in DELIMITERS:
                found.add("-" + word)
    return found


def help_options(palvex):
    """The options in the option list of `palvex --help` (lines that start with blanks and -)."""
    text = subprocess.run([palvex, "--help"], check=True, capture_output=True, text=True).stdout
    found = set()
    for line in text.splitlines():
        match = re.match(r"^\s+(-\S+)", line)
        if match:
            found.update(name for name in match.group(1).split(",") if name.startswith("-"))
    return found


def check_options(palvex, page):
    listed = help_options(palvex)
    if not {"--help", "--version"} <= listed:
        return [f"no option list found in '{palvex} --help': {sorted(listed)}"]
    parts = sections(open(page, encoding="utf-8").read())
    problems = []
    for name in ("SYNOPSIS", "OPTIONS"):
        documented = flags(parts.get(name, []))
        problems += [f"{option} is not in {name}" for option in sorted(listed - documented)]
    problems += [f"OPTIONS has {option}, which --help does not list"
                 for option in sorted(flags(parts.get("OPTIONS", [])) - listed)]
    return problems


def readme_statuses(readme):
    """The statuses in the first column of the README's table that starts "| Status |"."""
    statuses = set()
    in_table = False
    for line in open(readme, encoding="utf-8"):
        if re.match(r"^\|\s*Status\s*\|", line):
            in_table = True
        elif in_table and line.startswith("|"):
            cell = line.split("|")[1]
            statuses.update(int(n) for n in re.findall(r"\d+", cell))
        elif in_table:
            break
    return statuses


def check_statuses(page, readme):
    expected = readme_statuses(readme)
    if not expected:
        return [f"no exit status table in {readme}"]
    items = [words for words in sections(open(page, encoding="utf-8").read()).get("EXIT STATUS", [])
             if words[0] == "It"]
    documented = {int(words[1]) for words in items if len(words) > 1 and words[1].isdigit()}
    problems = [f"exit status {n} is in the README but not in EXIT STATUS"
                for n in sorted(expected - documented)]
    problems += [f"EXIT STATUS has {n}, which the README's table does not"
                 for n in sorted(documented - expected)]
    return problems


def lint(page):
    mandoc = shutil.which("mandoc")
    if mandoc is None:
        print("skipped: mandoc is not installed (Debian: mandoc)")
        sys.exit(SKIPPED)
    result = subprocess.run([mandoc, "-T", "lint", "-W", "warning", page],
                            capture_output=True, text=True)
    messages = (result.stdout + result.stderr).strip()
    if result.returncode != 0 or messages:
        return [messages or f"mandoc exited with {result.returncode}"]
    return []


def check_changelog(changelog, version, date):
    lines = open(changelog, encoding="utf-8").read().splitlines()
    problems = []
    if not lines or not re.match(rf"^palvex \({re.escape(version)}\) ", lines[0]):
        problems.append(f"the newest entry is not for {version}: {lines[0] if lines else ''}")
    trailer = next((line for line in lines if line.startswith(" -- ")), "")
    stamp = trailer.split("  ")[-1] if "  " in trailer else ""
    try:
        when = email.utils.parsedate_to_datetime(stamp).date().isoformat()
    except (TypeError, ValueError):
        return problems + [f"the newest entry has no date: '{trailer}'"]
    if when != date:
        problems.append(f"the newest entry is dated {when}, the release {date}")
    return problems


def main(argv):
    commands = {
        "options": (2, check_options),
        "statuses": (2, check_statuses),
        "lint": (1, lint),
        "changelog": (3, check_changelog),
    }
    if len(argv) < 2 or argv[1] not in commands or len(argv) - 2 != commands[argv[1]][0]:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems = commands[argv[1]][1](*argv[2:])
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
