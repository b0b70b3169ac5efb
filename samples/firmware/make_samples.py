#!/usr/bin/env python3
"""Builds the two sample firmware images of this folder.

Not needed to use them: the images are checked in. Run it after changing
the layout or the texts below; it writes both .hex files next to itself.

ATmega128_Beispiel.hex  for the device type "ATmega128   128K Flash" of
    samples/boot.ini (memsize 131072, bootsize 8192, header 192): a vector
    table, code, a header block with the information text at 0xC0 and the
    image checksum in it, and a table above 64 KiB.
HC11_Beispiel.hex  for the 68HC11 device types: the information text in
    16-byte rows at 0x0E00, the checksum at 0x1800 (high byte first), code
    at 0x2000 and the vector table at the top of the address space.

The code is filler that looks like code: these boards run in the simulator,
which stores what it is sent and never executes it.
"""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))


def hex_file(image, ranges):
    """Intel HEX of the given (first, last) address ranges, 16 bytes a
    record, with an extended linear address record at each 64 KiB step."""
    lines = []
    upper = 0
    for first, last in ranges:
        a = first
        while a <= last:
            if (a >> 16) != upper:
                upper = a >> 16
                rec = [2, 0, 0, 4, upper >> 8, upper & 0xFF]
                lines.append(rec)
            n = min(16, last - a + 1, 0x10000 - (a & 0xFFFF))
            lo = a & 0xFFFF
            rec = [n, lo >> 8, lo & 0xFF, 0] + image[a:a + n]
            lines.append(rec)
            a += n
    lines.append([0, 0, 0, 1])
    out = []
    for rec in lines:
        check = (-sum(rec)) & 0xFF
        out.append(":" + "".join("%02X" % b for b in rec + [check]))
    return "\r\n".join(out) + "\r\n"


def filler_code(rng, count):
    """Little-endian 16-bit words that look like AVR or 68HC11 code."""
    out = []
    for _ in range(count // 2):
        w = rng.randrange(0, 0x10000)
        if w == 0xFFFF:
            w = 0x0000
        out += [w & 0xFF, w >> 8]
    return out


def avr_sample():
    mem_size, boot_size, header = 131072, 8192, 192
    image = [0xFF] * (mem_size + 1)
    rng = random.Random(128)

    # 35 vectors, "jmp" to the start of the code or to a catch-all handler.
    code_start = 0x150
    bad_irq = 0x1A00
    for v in range(35):
        target = (code_start if v == 0 else bad_irq) // 2
        image[v * 4:v * 4 + 4] = [0x0C, 0x94, target & 0xFF, target >> 8]
    image[0x8C:0xC0] = filler_code(rng, 0xC0 - 0x8C)

    # The header block: checksum word, then "(" and ")" at +2 and +4 and
    # the lines of the information text, separated by "|", ended by "||".
    text = ("(C) Ostrelon Steuerungstechnik|Beispiel-Firmware ATmega128|"
            "Version 2.20 vom 14.03.2024|erstellt 09:41:27|"
            "Quelle: samples/firmware||").encode("cp1252")
    assert header + 2 + len(text) <= code_start
    image[header + 2:header + 2 + len(text)] = list(text)

    code_end = 0x1A3F
    image[code_start:code_end + 1] = filler_code(rng, code_end + 1 - code_start)
    # Texts for the display, a table above 64 KiB.
    table = 0x1C000
    strings = b"Software-Update\0Update beendet\0Bitte warten...\0Fehler\0"
    block = list(strings) + [0x00] * (256 - len(strings))
    image[table:table + 256] = block

    # The checksum: every byte below the boot block except the two of the
    # stored word, 0xFF where the file holds nothing; low byte first.
    total = sum(image[a] for a in range(mem_size - boot_size)
                if a not in (header, header + 1)) & 0xFFFF
    image[header] = total & 0xFF
    image[header + 1] = total >> 8

    ranges = [(0, header + 2 + len(text) - 1), (code_start, code_end), (table, table + 255)]
    return hex_file(image, ranges), total


def hc11_sample():
    image = [0xFF] * 0x10000
    rng = random.Random(11)

    consts = 0x0400
    image[consts:consts + 0x80] = filler_code(rng, 0x80)

    rows = ["Ostrelon GmbH", "Beispiel HC11", "Firmware V2.20", "Am29F010 128K",
            "erstellt am", "14.03.2024", "09:41:27", "Quelle:", "samples/firmware",
            "Steuerung S-100", "!"]
    info = 0x0E00
    for i, row in enumerate(rows):
        raw = row.encode("cp1252")
        assert len(raw) <= 16
        image[info + 16 * i:info + 16 * i + 16] = list(raw) + [0x00] * (16 - len(raw))
    info_last = 0x0EA0
    for a in range(info_last + 1, info + 16 * len(rows)):
        image[a] = 0xFF

    image[0x1802] = 0x14  # version byte, outside the checksum
    code, code_end = 0x2000, 0x2FFF
    image[code:code_end + 1] = filler_code(rng, code_end + 1 - code)
    vectors = 0xFFD6
    for v in range(vectors, 0x10000, 2):
        target = code if v == 0xFFFE else code_end - 1
        image[v] = target >> 8
        image[v + 1] = target & 0xFF

    total = (sum(image[0x0400:0x0E00]) + sum(image[0x1803:0x10000])) & 0xFFFF
    image[0x1800] = total >> 8
    image[0x1801] = total & 0xFF

    ranges = [(consts, consts + 0x7F), (info, info_last), (0x1800, 0x1802),
              (code, code_end), (vectors, 0xFFFF)]
    return hex_file(image, ranges), total


def main():
    for name, (text, total) in (("ATmega128_Beispiel.hex", avr_sample()),
                                ("HC11_Beispiel.hex", hc11_sample())):
        with open(os.path.join(HERE, name), "w", newline="") as f:
            f.write(text)
        print("%s: checksum %04X" % (name, total))


if __name__ == "__main__":
    main()
