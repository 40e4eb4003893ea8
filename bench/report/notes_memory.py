#!/usr/bin/python3
"""A loan's 14 pages made by `kavel --notes` without a window: the peak
resident memory of the whole process for each output (PDF, page file,
TIFF at 300 dpi), the wall time, and the size of the page file with its
largest page (the picture page).

usage: notes_memory.py KAVEL_BINARY DATA_FOLDER [RUNS]
The three outputs are run in turn, RUNS rounds, so a busy machine weighs on
each alike; each line gives the median with the range. Peak memory is the
child's own ru_maxrss (wait4), not a sample."""
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

GOAL_PEAK_MB = 120
GOAL_FILE_MB = 4


def run(cmd):
    """Wall seconds and peak resident MB of one run of cmd."""
    t = time.perf_counter()
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - t
    err = child.stderr.read().decode(errors='replace')
    child.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f'{" ".join(cmd)} failed: {err}')
    return seconds, usage.ru_maxrss / 1024.0


def page_sizes(ppv):
    """The byte size of each page of a page file: the page-information block
    (22 bytes), the page-list block's 14-byte head, then whole metafiles,
    each giving its length at offset 48 of its header."""
    with open(ppv, 'rb') as f:
        data = f.read()
    if data[:4] != b'QZPI' or data[22:26] != b'QZPL':
        sys.exit(f'{ppv}: not a page file')
    count = struct.unpack_from('<i', data, 32)[0]
    at, sizes = 36, []
    for _ in range(count):
        size = struct.unpack_from('<I', data, at + 48)[0]
        sizes.append(size)
        at += size
    return sizes


def line(name, values, unit, goal=None):
    text = (f'{name} median={statistics.median(values):.2f}{unit} '
            f'min={min(values):.2f} max={max(values):.2f} runs={len(values)}')
    if goal is not None:
        text += f' goal<={goal}{unit} {"ok" if statistics.median(values) <= goal else "MISSED"}'
    print(text, flush=True)


def main():
    kavel, data = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    outputs = ('pdf', 'ppv', 'tiff')
    peaks = {o: [] for o in outputs}
    walls = {o: [] for o in outputs}
    with tempfile.TemporaryDirectory() as tmp:
        for _ in range(rounds):
            for o in outputs:
                target = os.path.join(tmp, 'notes.' + o)
                seconds, peak = run([kavel, '--notes', '1', '--data', data, '--' + o, target])
                walls[o].append(seconds)
                peaks[o].append(peak)
        sizes = page_sizes(os.path.join(tmp, 'notes.ppv'))
        ppv_mb = os.path.getsize(os.path.join(tmp, 'notes.ppv')) / 1e6
    for o in outputs:
        line(f'notes-{o} peak_rss', peaks[o], 'MB', GOAL_PEAK_MB)
        line(f'notes-{o} wall', walls[o], 's')
    largest = max(range(len(sizes)), key=lambda i: sizes[i])
    print(f'notes-ppv file={ppv_mb:.2f}MB pages={len(sizes)} largest=page {largest + 1} '
          f'{sizes[largest] / 1e6:.2f}MB goal<={GOAL_FILE_MB}MB {"ok" if ppv_mb <= GOAL_FILE_MB else "MISSED"}')
    missed = any(statistics.median(peaks[o]) > GOAL_PEAK_MB for o in outputs) or ppv_mb > GOAL_FILE_MB
    sys.exit(1 if missed else 0)


if __name__ == '__main__':
    main()
