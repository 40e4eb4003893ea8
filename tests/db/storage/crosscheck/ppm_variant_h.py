#!/usr/bin/python3
"""Codes a set of inputs with our PPM model (through ppm_encode's carry coder)
and with python3-ppmd's PPMd variant H at the same order and memory, end mark
included, and requires the two coded streams to be identical byte for byte.

Identical streams mean the two models predicted every symbol, escape and
binary-context event with the same frequencies, through model restarts too.
"""
import io
import os
import random
import subprocess
import sys

try:
    import ppmd
except ImportError:
    sys.exit('python3-ppmd is missing (scripts/install-deps installs it)')


def peer(data, order, mem_mb):
    out = io.BytesIO()
    enc = ppmd.Ppmd7Encoder(out, order, mem_mb << 20)
    enc.encode(data)
    ppmd.lib.Ppmd7_EncodeSymbol(enc.ppmd, enc.rc, -1)  # end mark, as our stream carries
    enc.flush()
    return out.getvalue()


def ours(tool, data, order, mem_mb):
    r = subprocess.run([tool, 'carry', str(order), str(mem_mb)], input=data,
                       capture_output=True, check=True)
    restarts = int(r.stderr.decode().split()[-1])
    return r.stdout, restarts


def inputs():
    rnd = random.Random(20261212)
    text = b''
    for root in ('/usr/share/common-licenses', '/usr/include/c++'):
        for dirpath, _, files in sorted(os.walk(root)):
            for name in sorted(files):
                try:
                    with open(os.path.join(dirpath, name), 'rb') as f:
                        text += f.read()
                except OSError:
                    pass
                if len(text) > 1_200_000:
                    break
            if len(text) > 1_200_000:
                break
    words = [bytes(rnd.choice(b'abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(2, 9)))
             for _ in range(3000)]
    return [
        ('empty', b''),
        ('one byte', b'a'),
        ('zeros', bytes(70_000)),
        ('repetitive', b'Pagare numero 1 de 12. ' * 4000),
        ('random', rnd.randbytes(300_000)),
        ('high bytes', bytes(rnd.choice(range(0x80, 0x100)) for _ in range(60_000))),
        ('word salad', b' '.join(rnd.choice(words) for _ in range(120_000))),
        ('text', text),
    ]


def main():
    tool = sys.argv[1]
    quick = [(2, 2), (4, 7), (7, 22), (16, 100)]
    failures = 0
    restarted = False
    for name, data in inputs():
        for order, mem in quick:
            a, restarts = ours(tool, data, order, mem)
            b = peer(data, order, mem)
            restarted |= restarts > 0
            same = a == b
            if not same:
                failures += 1
                at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
                print(f'DIFFER {name} order {order} mem {mem}: {len(a)} vs {len(b)} bytes, first difference at {at}')
            else:
                print(f'same   {name} order {order} mem {mem}: {len(a)} bytes, {restarts} restarts')
    if not restarted:
        print('no input made the model restart: the check would miss the restart path')
        failures += 1
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
