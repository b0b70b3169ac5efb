#!/usr/bin/env python3
"""Builds the three placeholder 68HC11 loader programs of samples/boot.ini.

They are not working 68HC11 code: the simulated board recognises each by
its tag and behaves as that loader. See README.md.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# (file, tag, size in bytes)
LOADERS = [
    ("hc11_flash.bin", b"LOADER=FLASH", 448),
    ("hc11_eeprom.bin", b"LOADER=EEPROM", 320),
    ("hc11_id.bin", b"LOADER=ID", 192),
]


def build(tag, size):
    # A start as a bootstrap program has it (stack to the top of the
    # internal RAM, then a jump over the tag), the tag, then filler that
    # never holds the tag again.
    head = bytes([0x8E, 0x00, 0xFF, 0x20, len(tag)]) + tag
    out = bytearray(head)
    x = 0x5A
    while len(out) < size:
        x = (x * 75 + 74) % 257 % 256
        out.append(x)
    return bytes(out[:size])


def main():
    for name, tag, size in LOADERS:
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(build(tag, size))


if __name__ == "__main__":
    main()
