#!/usr/bin/env python3
"""Shows a .BBS display file on a terminal roughly as the board shows it to callers.

    tools/show_bbs.py FILE [--plain]

Code page 437 becomes UTF-8, each @X colour code (background digit, then foreground digit, in
the PC palette) becomes an ANSI colour, and the board's @WORD@ macros are left out. --plain
leaves the colours out too.
"""

import re
import sys

# PC palette order (black, blue, green, cyan, red, magenta, brown, grey) in ANSI numbers.
ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def colour(match, plain):
    if plain:
        return ""
    background, foreground = int(match.group(1), 16), int(match.group(2), 16)
    bright = "1;" if foreground >= 8 else "22;"
    return f"\x1b[{bright}3{ANSI[foreground & 7]};4{ANSI[background & 7]}m"


def main():
    args = [a for a in sys.argv[1:] if a != "--plain"]
    plain = "--plain" in sys.argv[1:]
    if len(args) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(args[0], "rb") as f:
        text = f.read().decode("cp437")
    text = re.sub(r"@(MOREON|BREAKON|CLS)@", "", text)
    text = re.sub(r"@X([0-9A-Fa-f])([0-9A-Fa-f])", lambda m: colour(m, plain), text)
    sys.stdout.write(text.replace("\r\n", "\n"))
    if not plain:
        sys.stdout.write("\x1b[0m")
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
