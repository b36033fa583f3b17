#!/usr/bin/env python3
"""palvex.exe on a console: Wine makes a terminal the program's console, so this runs the
Windows build on a pseudo-terminal, as the POSIX build's terminal tests do.

    windows_console_test.py WINE_RUN PALVEX

Each case runs in an empty directory, where the run stops with error 53. On the console the
banner is coloured (unless colour is off), the key prompt waits for a key, which is not echoed,
and the attributes are given back at the end; with standard input not a console, or with -q,
there is no prompt.
"""

import os
import pty
import re
import select
import subprocess
import sys
import tempfile
import time

PROMPT = b"Hit any key to return to system"
# Colour and clear-screen sequences; Wine's console adds cursor ones of its own (ESC [ ? 25 l/h).
COLOUR = re.compile(rb"\x1b\[[0-9;]*m")
CLEAR = b"\x1b[2J"


def run_on_console(command, directory, environment, key_after_prompt, stdin_is_console=True):
    """Runs `command` on a pseudo-terminal; types a key 1.5 s after the prompt. Returns the
    exit status, what the terminal showed, and whether the program was still waiting when the
    key came."""
    controller, terminal = pty.openpty()
    stdin = terminal if stdin_is_console else subprocess.DEVNULL
    process = subprocess.Popen(command, cwd=directory, env=environment, stdin=stdin,
                               stdout=terminal, stderr=terminal, start_new_session=True)
    os.close(terminal)
    shown = b""
    typed = False
    waited = False
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ready, _, _ = select.select([controller], [], [], 0.1)
        if ready:
            try:
                data = os.read(controller, 4096)
            except OSError:  # EIO once the program has closed the terminal
                break
            if not data:
                break
            shown += data
        if key_after_prompt and not typed and PROMPT in shown:
            # The program drops keys typed before it asks; give it time to ask.
            time.sleep(1.5)
            waited = process.poll() is None
            os.write(controller, key_after_prompt)
            typed = True
        if process.poll() is not None and not ready:
            break
    else:
        process.kill()
    status = process.wait()
    os.close(controller)
    return status, shown, waited


def main():
    wine_run, palvex = sys.argv[1], sys.argv[2]
    failures = []
    cases = [
        # arguments, environment, whether colours and clear screen appear
        ([], {}, True),
        (["--color=never"], {}, False),
        ([], {"NO_COLOR": "1"}, False),
    ]
    for arguments, changes, coloured in cases:
        name = " ".join(arguments + [f"{k}={v}" for k, v in changes.items()]) or "default"
        environment = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
        environment.update(TERM="xterm", **changes)
        with tempfile.TemporaryDirectory() as directory:
            status, shown, waited = run_on_console([wine_run, palvex] + arguments, directory,
                                                   environment, b"x")
        colours = COLOUR.findall(shown)
        after_prompt = shown.partition(PROMPT)[2]
        checks = [
            (status == 53, f"exit status {status}, not 53"),
            (b"File not found in module PALVEX20" in shown, "no error report"),
            (PROMPT in shown, "no key prompt"),
            (waited, "ended without waiting for the key"),
            (b"x" not in after_prompt, "the key was echoed"),
            ((CLEAR in shown) == coloured, "clear screen " + ("missing" if coloured else "shown")),
            (bool(colours) == coloured, "colours " + ("missing" if coloured else "shown")),
            (not coloured or colours[-1:] == [b"\x1b[0m"], "attributes not given back at the end"),
        ]
        failures += [f"{name}: {problem}: {shown!r}" for ok, problem in checks if not ok]

    # Standard input that is no console: the run ends at once, without a prompt.
    with tempfile.TemporaryDirectory() as directory:
        status, shown, _ = run_on_console([wine_run, palvex], directory, dict(os.environ), None,
                                          stdin_is_console=False)
    if status != 53 or PROMPT in shown:
        failures.append(f"input not a console: status {status}: {shown!r}")

    # -q on the console: the report and its explanation, and the run ends without a prompt.
    with tempfile.TemporaryDirectory() as directory:
        status, shown, _ = run_on_console([wine_run, palvex, "-q"], directory, dict(os.environ),
                                          None)
    if status != 53 or PROMPT in shown or b"File not found in module PALVEX20" not in shown:
        failures.append(f"-q on the console: status {status}: {shown!r}")

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
