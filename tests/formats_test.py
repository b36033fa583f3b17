#!/usr/bin/env python3
"""The bulletin's siblings as programs of other hands read them.

    formats_test.py ansilove PALVEX EXAMPLES   ansilove draws each board's .ANS (-S) pixel for
                                               pixel as its .BBS (-t pcb), and its -s reads the
                                               SAUCE fields back as they were written
    formats_test.py picture PALVEX EXAMPLES PNG
                                               PNG, the README's picture, is the example
                                               board's .ANS as ansilove draws it
    formats_test.py browser PALVEX EXAMPLES    headless Chromium, its network refused, shows the
                                               .HTML without a request; each cell has the colour
                                               the @X codes give it, and the text is the
                                               .UTF8ANS's

Each runs on the example board and on random boards of our own, whose descriptions hold no @
(ansilove's -t pcb reader drops a stray @ and takes @X00 and @XFF for colours, where boards do
not). A program that is absent skips the test (77) with the reason.
"""

import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import urllib.parse
import zlib

SKIPPED = 77
RECORD = 1024
LEVEL_AT = 408

PALETTE = ["000000", "0000AA", "00AA00", "00AAAA", "AA0000", "AA00AA", "AA5500", "AAAAAA",
           "555555", "5555FF", "55FF55", "55FFFF", "FF5555", "FF55FF", "FFFF55", "FFFFFF"]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def read_png(path):
    """A PNG's pixels as rows of (r, g, b): 8-bit RGB or RGBA, or a palette of 1 to 8 bits."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, chunks, palette = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert interlace == 0 and colour in (2, 3, 6), (path, colour, interlace)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            chunks += body
        at += 12 + length
    raw = zlib.decompress(chunks)
    channels = {2: 3, 3: 1, 6: 4}[colour]
    bits = channels * depth
    step = max(1, bits // 8)
    stride = (width * bits + 7) // 8
    rows, previous, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        previous = line
        if colour == 3:
            per = 8 // depth
            row = [palette[(line[x // per] >> (8 - depth * (x % per + 1))) & ((1 << depth) - 1)]
                   for x in range(width)]
        else:
            row = [tuple(line[x * channels:x * channels + 3]) for x in range(width)]
        rows.append(row)
    return rows


def user_file(levels):
    records = bytearray()
    for level in levels:
        record = bytearray(RECORD)
        record[LEVEL_AT:LEVEL_AT + 2] = struct.pack("<h", level)
        records += record
    return bytes(records)


def cp437_text(rng, low, high):
    """Random printable code page 437 text without an @: what a board shows as it stands."""
    choices = [b for b in range(0x20, 0x100) if b not in (0x40, 0x7F)]
    return bytes(rng.choice(choices) for _ in range(rng.randint(low, high)))


def boards(examples, count):
    """(name, configuration, user file, extra arguments): the example board, then random ones."""
    config = open(os.path.join(examples, "PALVEX.CFG"), "rb").read()
    users = open(os.path.join(examples, "USERS.DAT"), "rb").read()
    yield "example", config, users, []
    rng = random.Random(29)
    for n in range(count):
        levels = [rng.randint(-32768, 32767) if rng.random() < 0.2 else rng.choice([10, 20, 255])
                  for _ in range(rng.randint(0, 15))]
        text = b"Random board\r\n\r\nBULLETIN\r\nlevels\r\n"
        for level in levels:
            text += str(level).encode() + b"\r\n" + cp437_text(rng, 0, 30) + b"\r\n"
        callers = [rng.choice(levels + [1, 2]) for _ in range(rng.randint(2, 300))]
        words = []
        if rng.random() < 0.7:
            words.append("--title=" + cp437_text(rng, 0, 60).decode("cp437"))
        if rng.random() < 0.7:
            words.append("--credit=" + cp437_text(rng, 0, 60).decode("cp437"))
        yield "random board %d" % n, text, user_file(callers), words


def run_board(palvex, directory, config, users, words, formats):
    with open(os.path.join(directory, "PALVEX.CFG"), "wb") as f:
        f.write(config)
    with open(os.path.join(directory, "USERS.DAT"), "wb") as f:
        f.write(users)
    result = subprocess.run([palvex, "-q", "--also=" + formats] + words, cwd=directory,
                            capture_output=True)
    if result.returncode != 0:
        fail("palvex %s: status %d: %s" % (words, result.returncode, result.stderr))
    return lambda name: open(os.path.join(directory, "BULLETIN." + name), "rb").read()


def sauce_fields(ans):
    record = ans[-128:]
    return {
        "title": record[7:42], "author": record[42:62], "group": record[62:82],
        "date": record[82:90], "size": struct.unpack("<I", record[90:94])[0],
        "datatype": record[94], "filetype": record[95],
        "tinfo1": struct.unpack("<H", record[96:98])[0],
        "tinfo2": struct.unpack("<H", record[98:100])[0], "flags": record[105],
        "font": record[106:128],
    }


def check_ansilove(palvex, examples):
    ansilove = shutil.which("ansilove")
    if not ansilove:
        print("skipped: ansilove is not installed (Debian: ansilove)")
        return SKIPPED
    tried = 0
    for name, config, users, words in boards(examples, 40):
        with tempfile.TemporaryDirectory() as directory:
            read = run_board(palvex, directory, config, users, words, "ans")
            ans, bbs = read("ANS"), read("BBS")
            for source, arguments in (("BBS", ["-t", "pcb"]), ("ANS", ["-S"])):
                drawn = subprocess.run([ansilove] + arguments + ["-o", source + ".png",
                                                                 "BULLETIN." + source],
                                       cwd=directory, capture_output=True)
                if drawn.returncode != 0:
                    fail("%s: ansilove %s: %r" % (name, source, drawn.stdout + drawn.stderr))
            if read_png(os.path.join(directory, "BBS.png")) != \
                    read_png(os.path.join(directory, "ANS.png")):
                fail("%s: the .ANS is not drawn as the .BBS is" % name)
            fields = sauce_fields(ans)
            lines = bbs.count(b"\r\n")
            if ans[fields["size"]] != 0x1A or len(ans) != fields["size"] + 129:
                fail("%s: the SAUCE size %d is not the bytes before the Ctrl-Z" %
                     (name, fields["size"]))
            if fields["tinfo2"] != lines or fields["flags"] != 0:
                fail("%s: SAUCE lines %d (not %d) or flags %d" %
                     (name, fields["tinfo2"], lines, fields["flags"]))
            said = subprocess.run([ansilove, "-s", "BULLETIN.ANS"], cwd=directory,
                                  capture_output=True).stdout
            read_back = dict(re.findall(rb"^(\w+): ?(.*)$", said, re.M))
            expected = {b"Id": b"SAUCE v00", b"Title": fields["title"],
                        b"Author": fields["author"], b"Group": fields["group"],
                        b"Date": fields["date"], b"Datatype": b"1", b"Filetype": b"1",
                        b"Tinfo1": b"80", b"Tinfo2": str(lines).encode(), b"Tinfos": b"IBM VGA"}
            for key, value in expected.items():
                if read_back.get(key, b"").rstrip(b" ") != value.rstrip(b" "):
                    fail("%s: ansilove -s reads %s as %r, not %r" %
                         (name, key.decode(), read_back.get(key), value))
            title = next((w[8:] for w in words if w.startswith("--title=")), "Callers By Level")
            if fields["title"] != title.encode("cp437")[:35].ljust(35):
                fail("%s: SAUCE title %r" % (name, fields["title"]))
            tried += 1
    print("%d boards drawn alike" % tried)
    return 0


def check_picture(palvex, examples, picture):
    ansilove = shutil.which("ansilove")
    if not ansilove:
        print("skipped: ansilove is not installed (Debian: ansilove)")
        return SKIPPED
    name, config, users, words = next(boards(examples, 0))
    with tempfile.TemporaryDirectory() as directory:
        run_board(palvex, directory, config, users, words, "ans")
        drawn = os.path.join(directory, "drawn.png")
        subprocess.run([ansilove, "-q", "-S", "-o", drawn, "BULLETIN.ANS"], cwd=directory,
                       check=True, capture_output=True)
        if read_png(drawn) != read_png(picture):
            fail("%s is not the example board's .ANS as ansilove draws it: build the target "
                 "readme-picture" % picture)
    print("the picture is the example board's")
    return 0


def chromium_command(directory):
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if not browser:
        return None
    command = [browser, "--headless", "--disable-gpu", "--hide-scrollbars", "--no-first-run",
               "--user-data-dir=" + os.path.join(directory, "profile"),
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--disable-extensions",
               # Every request that would leave the machine is refused.
               "--proxy-server=http://127.0.0.1:9", "--host-resolver-rules=MAP * ~NOTFOUND"]
    # Chromium's sandbox refuses to start as root, and needs nothing more to be left out.
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    return command


def page_requests(net_log):
    """The URLs the page itself asked for (not the browser's own housekeeping)."""
    log = json.load(open(net_log))
    names = {value: key for key, value in log["constants"]["logEventTypes"].items()}
    asked = set()
    for event in log["events"]:
        params = event.get("params", {})
        if names[event["type"]] == "URL_REQUEST_START_JOB" and "url" in params:
            if "file:" in params.get("network_isolation_key", "") + params.get("initiator", ""):
                asked.add(params["url"])
    return asked


def in_browser(command, directory, page, stem, measure=False):
    """Loads `page`: a screenshot, the page's own requests, and with `measure` the DOM after
    the load."""
    net_log = os.path.join(directory, stem + ".netlog.json")
    shot = os.path.join(directory, stem + ".png")
    arguments = command + ["--log-net-log=" + net_log, "--window-size=800,400"]
    arguments += ["--dump-dom"] if measure else ["--screenshot=" + shot]
    result = subprocess.run(arguments + ["file://" + page], cwd=directory, capture_output=True,
                            text=True, timeout=120)
    if result.returncode != 0:
        fail("chromium on %s: status %d: %s" % (page, result.returncode, result.stderr[-2000:]))
    return result.stdout, page_requests(net_log), shot


# Appended to a copy of the page, so that the grid is found from the page itself: where the <pre>
# starts, and the size of a cell, from the text of its first span.
MEASURE = """<script>
const pre = document.querySelector("pre");
const box = pre.getBoundingClientRect();
const range = document.createRange();
const text = pre.querySelector("span").firstChild;
range.setStart(text, 0);
range.setEnd(text, text.length);
const run = range.getBoundingClientRect();
const style = getComputedStyle(pre);
const found = {left: box.left, top: box.top, cell: run.width / text.length,
               line: parseFloat(style.lineHeight), text: pre.textContent};
document.body.innerHTML = "<div id=found>" + encodeURIComponent(JSON.stringify(found)) + "</div>";
</script>
"""


def cells(bbs):
    """What each cell of the display file shows: (row, column) to (byte, foreground, background),
    read as --view reads it."""
    shown, colour, saved, row, column, at = {}, 0x07, 0x07, 0, 0, 0
    data = bbs.split(b"\x1a")[0]
    while at < len(data):
        if data[at:at + 2] == b"\r\n" or data[at:at + 1] in (b"\r", b"\n"):
            at += 2 if data[at:at + 2] == b"\r\n" else 1
            row, column = row + 1, 0
            continue
        code = re.match(rb"@X([0-9A-F]{2})", data[at:at + 4])
        if code:
            value = int(code.group(1), 16)
            if value == 0:
                saved = colour
            else:
                colour = saved if value == 0xFF else value
            at += 4
            continue
        macro = re.match(rb"@(CLS|MOREON|BREAKON)@", data[at:at + 9])
        if macro:
            at += len(macro.group(0))
            continue
        shown[(row, column)] = (data[at], colour & 15, colour >> 4)
        column += 1
        at += 1
    return shown


def check_browser(palvex, examples):
    with tempfile.TemporaryDirectory() as scratch:
        command = chromium_command(scratch)
    if not command:
        print("skipped: Chromium is not installed (Debian: chromium)")
        return SKIPPED
    tried = 0
    for name, config, users, words in list(boards(examples, 6)):
        with tempfile.TemporaryDirectory() as directory:
            command = chromium_command(directory)
            read = run_board(palvex, directory, config, users, words, "html,utf8ans")
            page = os.path.join(directory, "BULLETIN.HTML")
            _, asked, shot = in_browser(command, directory, page, "page")
            if asked:
                fail("%s: the page asked for %s" % (name, sorted(asked)))
            measured = os.path.join(directory, "MEASURE.HTML")
            html = read("HTML").decode("utf-8")
            with open(measured, "w", encoding="utf-8") as f:
                f.write(html.replace("</body>", MEASURE + "</body>"))
            dom, _, _ = in_browser(command, directory, measured, "measure", measure=True)
            found = json.loads(urllib.parse.unquote(re.search(r"<div id=\"found\">([^<]*)<",
                                                              dom).group(1)))
            utf8 = read("UTF8ANS").decode("utf-8")
            text = re.sub("\x1b\\[[0-9;]*[mHJ]", "", utf8).replace("\r\n", "\n")
            if found["text"] != text:
                fail("%s: the page's text is not the .UTF8ANS's:\n%r\n%r" %
                     (name, found["text"], text))
            pixels = read_png(shot)
            checked = 0
            for (row, column), (byte, fore, back) in cells(read("BBS")).items():
                x = found["left"] + (column + 0.5) * found["cell"]
                top = found["top"] + row * found["line"]
                samples = {0xDB: [(0.5, fore)], 0x20: [(0.5, back)], 0xDF: [(0.25, fore), (0.75, back)],
                           0xDC: [(0.25, back), (0.75, fore)]}.get(byte, [])
                for part, expected in samples:
                    y = int(top + part * found["line"])
                    got = "%02X%02X%02X" % pixels[y][int(x)]
                    if got != PALETTE[expected]:
                        fail("%s: the cell at row %d, column %d (byte %d) is #%s, not #%s" %
                             (name, row, column, byte, got, PALETTE[expected]))
                    checked += 1
            if checked < 100:
                fail("%s: only %d cells checked" % (name, checked))
            tried += 1
    # The check of requests sees one when a page makes it.
    with tempfile.TemporaryDirectory() as directory:
        control = os.path.join(directory, "CONTROL.HTML")
        with open(control, "w") as f:
            f.write('<!DOCTYPE html><img src="http://palvex.invalid/a.png">')
        _, asked, _ = in_browser(chromium_command(directory), directory, control, "control")
        if asked != {"http://palvex.invalid/a.png"}:
            fail("a page's own request went unseen: %s" % sorted(asked))
    print("%d pages shown as the bulletin" % tried)
    return 0


def main():
    checks = {"ansilove": (check_ansilove, 4), "browser": (check_browser, 4),
              "picture": (check_picture, 5)}
    if len(sys.argv) < 2 or sys.argv[1] not in checks or len(sys.argv) != checks[sys.argv[1]][1]:
        print(__doc__)
        return 2
    return checks[sys.argv[1]][0](*sys.argv[2:])


if __name__ == "__main__":
    sys.exit(main())
