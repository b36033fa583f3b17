#!/usr/bin/env python3
"""Checks that a built program is linked whole: a position-independent ELF executable with no
program interpreter and no needed shared library, so that it runs wherever it is copied.

    check_static_program.py PROGRAM [--packed]
    check_static_program.py --skip REASON   says why the build links dynamically; status 77

--packed also asks for its relative relocations packed (DT_RELR).

Reads the ELF's own bytes (64-bit, little-endian), so it needs no binutils.
"""

import struct
import sys

SKIPPED = 77
ET_DYN = 3
PT_LOAD, PT_DYNAMIC, PT_INTERP = 1, 2, 3
DT_NULL, DT_NEEDED, DT_STRTAB, DT_RELR = 0, 1, 5, 36


def fail(message):
    print(f"check_static_program: {message}", file=sys.stderr)
    sys.exit(1)


def segments(image):
    """The program headers: (type, file offset, virtual address, size in the file)."""
    if image[:4] != b"\x7fELF" or image[4] != 2 or image[5] != 1:
        fail("not a 64-bit little-endian ELF file")
    (kind,) = struct.unpack_from("<H", image, 16)
    if kind != ET_DYN:
        fail(f"ELF type {kind}, not a position-independent executable ({ET_DYN})")
    (phoff,) = struct.unpack_from("<Q", image, 32)
    phentsize, phnum = struct.unpack_from("<HH", image, 54)
    result = []
    for i in range(phnum):
        p_type, _, p_offset, p_vaddr, _, p_filesz = struct.unpack_from(
            "<IIQQQQ", image, phoff + i * phentsize)
        result.append((p_type, p_offset, p_vaddr, p_filesz))
    return result


def file_offset(loads, address):
    for _, offset, vaddr, size in loads:
        if vaddr <= address < vaddr + size:
            return offset + address - vaddr
    fail(f"address {address:#x} is in no loaded segment")


def dynamic_entries(image, headers):
    """The dynamic section's (tag, value) pairs."""
    entries = []
    for p_type, offset, _, size in headers:
        if p_type != PT_DYNAMIC:
            continue
        for at in range(offset, offset + size, 16):
            tag, value = struct.unpack_from("<qQ", image, at)
            if tag == DT_NULL:
                break
            entries.append((tag, value))
    return entries


def needed_libraries(image, headers):
    """The names of the dynamic section's DT_NEEDED entries."""
    loads = [h for h in headers if h[0] == PT_LOAD]
    entries = dynamic_entries(image, headers)
    strtab = next((value for tag, value in entries if tag == DT_STRTAB), None)
    names = []
    for tag, value in entries:
        if tag != DT_NEEDED:
            continue
        if strtab is None:
            names.append(f"string {value}")
            continue
        start = file_offset(loads, strtab + value)
        names.append(image[start:image.index(b"\0", start)].decode(errors="replace"))
    return names


def main(argv):
    if len(argv) == 3 and argv[1] == "--skip":
        print(f"skipped: {argv[2]}")
        return SKIPPED
    args = argv[1:]
    packed = "--packed" in args
    args = [a for a in args if a != "--packed"]
    if len(args) != 1:
        fail("usage: check_static_program.py PROGRAM [--packed] | --skip REASON")
    argv = [argv[0], args[0]]
    with open(argv[1], "rb") as program:
        image = program.read()
    headers = segments(image)
    interpreter = [h for h in headers if h[0] == PT_INTERP]
    if interpreter:
        _, offset, _, size = interpreter[0]
        name = image[offset:offset + size].rstrip(b"\0").decode(errors="replace")
        fail(f"{argv[1]} asks for the program interpreter {name}")
    needed = needed_libraries(image, headers)
    if needed:
        fail(f"{argv[1]} needs the shared libraries {', '.join(needed)}")
    said = "static position-independent executable"
    if packed:
        if not any(tag == DT_RELR for tag, _ in dynamic_entries(image, headers)):
            fail(f"{argv[1]} has its relative relocations unpacked (no DT_RELR)")
        said += ", relocations packed"
    print(f"{argv[1]}: {said}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
