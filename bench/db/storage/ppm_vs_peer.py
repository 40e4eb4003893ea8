#!/usr/bin/python3
"""Our PPM (through `kdx compress` / `kdx decompress`) beside a PPMd
variant H peer (python3-ppmd) at the same model order and memory, and
beside zlib and bzip2 through the same tool, on one corpus of real prose
and code gathered from the machine's documentation and headers.

usage: ppm_vs_peer.py KDX_BINARY [CORPUS_MB]
The peer runs in-process; our side is timed around the tool, process start
included (a few milliseconds against seconds of work)."""
import io
import os
import subprocess
import sys
import tempfile
import time

MODES = {1: (2, 2), 5: (7, 22), 9: (16, 100)}  # mode: (order, memory MB)
SKIP = ('.gz', '.bz2', '.xz', '.png', '.jpg', '.pdf')


def corpus(limit):
    data = bytearray()
    for root in ('/usr/share/common-licenses', '/usr/share/doc', '/usr/include'):
        files = []
        for d, _, names in os.walk(root):
            for n in names:
                p = os.path.join(d, n)
                if os.path.isfile(p) and not os.path.islink(p) and not n.endswith(SKIP):
                    files.append(p)
        for p in sorted(files):
            if len(data) >= limit:
                break
            with open(p, 'rb') as f:
                data += f.read()
    return bytes(data[:limit])


def timed(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, check=True)
    return time.perf_counter() - t


def main():
    kdx = sys.argv[1]
    size = int(float(sys.argv[2]) * (1 << 20)) if len(sys.argv) > 2 else 6 << 20
    data = corpus(size)
    mb = len(data) / 1e6
    try:
        import ppmd
    except ImportError:
        ppmd = None
        print('python3-ppmd not installed: no variant H peer')
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, 'corpus')
        packed = os.path.join(tmp, 'packed')
        back = os.path.join(tmp, 'back')
        with open(src, 'wb') as f:
            f.write(data)
        print(f'corpus: {len(data)} bytes')
        print(f"{'coder':<22} {'mode':>4} {'order':>5} {'MB':>4} {'bytes':>10} {'ratio%':>7} "
              f"{'comp MB/s':>10} {'decomp MB/s':>12}")
        rows = []
        for alg in ('ZLIB', 'BZIP', 'PPM'):
            for mode, (order, mem) in MODES.items():
                tc = timed([kdx, 'compress', '--algorithm', alg, '--mode', str(mode), src, packed])
                n = os.path.getsize(packed)
                td = timed([kdx, 'decompress', '--algorithm', alg, '--size', str(len(data)), packed, back])
                with open(back, 'rb') as f:
                    assert f.read() == data, f'{alg} {mode} round trip failed'
                name = 'kdx ' + alg
                rows.append((name, mode, order if alg == 'PPM' else '-', mem if alg == 'PPM' else '-', n, tc, td))
                if alg == 'PPM' and ppmd is not None:
                    out = io.BytesIO()
                    t = time.perf_counter()
                    enc = ppmd.Ppmd7Encoder(out, order, mem << 20)
                    enc.encode(data)
                    enc.flush()
                    tc = time.perf_counter() - t
                    coded = out.getvalue()
                    t = time.perf_counter()
                    dec = ppmd.Ppmd7Decoder(io.BytesIO(coded), order, mem << 20)
                    assert dec.decode(len(data)) == data, 'peer round trip failed'
                    td = time.perf_counter() - t
                    rows.append(('python3-ppmd (var.H)', mode, order, mem, len(coded), tc, td))
        for name, mode, order, mem, n, tc, td in rows:
            print(f'{name:<22} {mode:>4} {order:>5} {mem:>4} {n:>10} {100.0 * n / len(data):>7.2f} '
                  f'{mb / tc:>10.2f} {mb / td:>12.2f}')


if __name__ == '__main__':
    main()
