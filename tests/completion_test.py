#!/usr/bin/env python3
"""Checks palvex's bash completion: what it offers for a line typed up to the cursor.

    completion_test.py PALVEX SCRIPT

SCRIPT is packaging/palvex.bash-completion (the package's
/usr/share/bash-completion/completions/palvex). Each case gives the completion function the
line and the words bash would give it, split as bash splits them at its default
COMP_WORDBREAKS, with the program named by its path, in a directory holding a board and a few
other names; what it offers is what readline puts in place of the text after the last of
those characters.
"""

import os
import re
import subprocess
import sys
import tempfile

# bash's default COMP_WORDBREAKS, less the blanks: a run of these is a word of its own.
BREAKS = "\"'><=;|&(:"


def bash_words(line):
    """The words bash hands a completion function for `line`, and the index of the current."""
    words = []
    for blank_separated in line.split():
        words += [w for w in re.split("([" + re.escape(BREAKS) + "]+)", blank_separated) if w]
    if not line or line[-1].isspace():
        words.append("")
    return words, len(words) - 1


def complete(script, program, line, directory):
    words, current = bash_words(line)
    words[0] = program
    line = program + line[len("palvex"):]
    driver = (
        'source "$1"; shift; COMP_LINE=$1; COMP_POINT=${#1}; shift; COMP_CWORD=$1; shift; '
        'COMP_WORDS=("$@"); _palvex; printf "%s\\n" "${COMPREPLY[@]}"'
    )
    result = subprocess.run(["bash", "--norc", "-c", driver, "completion", script, line,
                             str(current)] + words,
                            cwd=directory, capture_output=True, text=True, check=False)
    if result.returncode != 0 or result.stderr:
        return None, result.stderr
    return sorted(w for w in result.stdout.split("\n") if w), ""


def help_options(program):
    text = subprocess.run([program, "--help"], check=True, capture_output=True,
                          text=True).stdout
    found = set()
    for line in text.splitlines():
        match = re.match(r"^\s+(-\S+)", line)
        if match:
            found.update(match.group(1).split(","))
    return found


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    program, script = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    options = help_options(program)
    if not {"--help", "--version", "-q", "--verbose", "--view"} <= options:
        print(f"no option list in {program} --help: {sorted(options)}", file=sys.stderr)
        return 1
    cases = [
        # the line up to the cursor, what is offered
        ("palvex -", sorted(options)),
        ("palvex --", sorted(o for o in options if o.startswith("--"))),
        ("palvex --verb", ["--verbose"]),
        ("palvex -q --ver", ["--verbose", "--version"]),
        ("palvex --color=", ["always", "auto", "never"]),
        ("palvex --color=al", ["always"]),
        ("palvex --colour=n", ["never"]),
        ("palvex -C b", ["board"]),
        ("palvex -qC b", ["board"]),
        ("palvex --directory=b", ["board"]),
        ("palvex --dir b", ["board"]),
        ("palvex --view b", ["board", "bulletin"]),
        ("palvex --view=BO", ["BOARD.BBS"]),
        ("palvex --drive C=b", ["board"]),
        ("palvex --drive=C=b", ["board"]),
        ("palvex --drive C", []),
        ("palvex ", []),
        ("palvex -C board ", []),
    ]
    failures = []
    with tempfile.TemporaryDirectory() as directory:
        os.mkdir(os.path.join(directory, "board"))
        for name in ("BOARD.BBS", "bulletin"):
            open(os.path.join(directory, name), "w").close()
        for line, expected in cases:
            offered, errors = complete(script, program, line, directory)
            if offered != expected:
                failures.append(f"'{line}': offered {offered} {errors}, not {expected}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
