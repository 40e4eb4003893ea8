#!/usr/bin/python3
"""Frames the engine's stored PPM streams as PPMd files (.pmd) and has unar,
whose PPMd reader knows variants G, H and I, decode them. Every input must come
back byte for byte: the stored stream is PPMd variant H, as its header word
says.

A .pmd file: u32 signature 0x84ACAF8F, u32 attributes, u16 info (the same
bits as our header word: order - 1, memory MB - 1 shl 4, variant shl 12),
u16 name length, u16 time, u16 date, the name, then the coded stream.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

UNAR = shutil.which('unar')
if not UNAR:
    sys.exit('unar is missing (scripts/install-deps installs it)')


def stored(tool, data, mode):
    return subprocess.run([tool, 'stored', str(mode)], input=data, capture_output=True, check=True).stdout


def pmd(stream, name):
    word = struct.unpack_from('<I', stream)[0]
    if word >> 16:
        raise ValueError('header word 0x%08X does not fit a PPMd file' % word)
    date = (2026 - 1980) << 9 | 12 << 5 | 13  # a DOS date: unar refuses day 0
    header = struct.pack('<IIHHHH', 0x84ACAF8F, 0, word, len(name), 0, date)
    return header + name + stream[4:]


def main():
    tool = sys.argv[1]
    rnd = random.Random(20261213)
    text = b''.join(b'Pagare %d de 12, vence el %02d/%02d/2027. ' % (i % 12 + 1, i % 28 + 1, i % 12 + 1)
                    for i in range(3000))
    cases = [
        ('one byte', b'a', 5),
        ('text', text, 5),
        ('text, largest model', text, 9),
        ('random', rnd.randbytes(100_000), 1),
        ('zeros', bytes(50_000), 3),
    ]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for what, data, mode in cases:
            stream = stored(tool, data, mode)
            if (struct.unpack_from('<I', stream)[0] >> 12) & 0xF != ord('H') - ord('A'):
                print('%s: header word does not name variant H' % what)
                failures += 1
                continue
            name = b'case.bin'
            archive = os.path.join(work, 'case.pmd')
            with open(archive, 'wb') as f:
                f.write(pmd(stream, name))
            # Decoded to standard output. Extracting to a folder gives the
            # same bytes but unar 1.10 then reports "Wrong checksum" for every
            # PPMd file, even one-byte ones; a .pmd file carries no checksum
            # or size, so the bytes themselves are what is compared.
            r = subprocess.run([UNAR, '-q', '-o', '-', archive], capture_output=True)
            got = r.stdout if r.returncode == 0 else None
            if got != data:
                print('%s (mode %d): unar %s' % (what, mode,
                      'returned %d: %s' % (r.returncode, r.stderr.decode(errors='replace').strip())
                      if got is None else 'decoded %d bytes that differ from the %d put in' % (len(got), len(data))))
                failures += 1
            else:
                print('%s (mode %d): %d bytes, %d stored, decoded by unar' % (what, mode, len(data), len(stream)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
