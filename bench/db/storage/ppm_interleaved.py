#!/usr/bin/python3
"""Our PPM beside 7-Zip's PPMd variant H at the same model order and memory,
both timed inside their own process around the coding alone (ppm_timer and
ppmd_peer_timer), taken in turn round after round on one corpus of prose
and code from the machine's documentation and headers. One line per mode
and direction:
  ppm-<compress|decompress> mode=<m> order=<o> mem=<MB> kavel=<s> peer=<s>
      ratio=<median of per-round kavel/peer> range=<min>..<max> bytes kavel=<n> peer=<n>

usage: ppm_interleaved.py PPM_TIMER PEER_TIMER [ROUNDS] [CORPUS_MB]"""
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ppm_vs_peer import MODES, corpus  # noqa: E402  the same corpus and modes as the older comparison


# Our model asks the kernel for huge pages once the data is large; the peer
# takes its model from malloc, which asks for them under this glibc setting.
# Both sides run with it, so neither pays for address translation the other
# is spared.
HUGE_PAGES = dict(os.environ, GLIBC_TUNABLES='glibc.malloc.hugetlb=1')


def timed(binary, path, order, mem):
    out = subprocess.run([binary, path, str(order), str(mem)], check=True, capture_output=True, text=True,
                         env=HUGE_PAGES).stdout
    enc, dec, size = out.split()
    return float(enc), float(dec), int(size)


def main():
    ours, peer = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    size = int(float(sys.argv[4]) * (1 << 20)) if len(sys.argv) > 4 else 6 << 20
    data = corpus(size)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'corpus')
        with open(path, 'wb') as f:
            f.write(data)
        print(f'# corpus: {len(data)} bytes; peer: 7-Zip PPMd var.H (Ppmd7) from python3-ppmd, '
              f'called from C++; same order and memory; huge pages for both models', flush=True)
        for mode, (order, mem) in MODES.items():
            runs = {'kavel': [], 'peer': []}
            sizes = {}
            for r in range(rounds):
                # Each round starts with the other side, so neither always runs on a warmer machine.
                for side in (('kavel', 'peer') if r % 2 == 0 else ('peer', 'kavel')):
                    enc, dec, n = timed(ours if side == 'kavel' else peer, path, order, mem)
                    runs[side].append((enc, dec))
                    sizes[side] = n
            for i, direction in enumerate(('compress', 'decompress')):
                k = [run[i] for run in runs['kavel']]
                p = [run[i] for run in runs['peer']]
                ratios = [a / b for a, b in zip(k, p)]
                print(f'ppm-{direction} mode={mode} order={order} mem={mem} kavel={statistics.median(k):.3f} '
                      f'peer={statistics.median(p):.3f} ratio={statistics.median(ratios):.2f} '
                      f'range={min(ratios):.2f}..{max(ratios):.2f} bytes kavel={sizes["kavel"]} '
                      f'peer={sizes["peer"]}', flush=True)


if __name__ == '__main__':
    main()
