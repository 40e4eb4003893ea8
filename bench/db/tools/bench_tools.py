#!/usr/bin/env python3
"""kdx beside sqlite3 on the same rows, in one run.

    bench_tools.py KDX DATA_FOLDER

The rows: KAVEL_TOOLS_BENCH_ROWS (200,000) records of an integer key, a
name, a city, an amount and a date, keys in order (as a dump writes them),
names in random order. Both sides get the same columns, a primary key on
the key and an index on the name, and work on a real disk (flushes on tmpfs
cost nothing).

  load      kdx load --create into a new file  /  sqlite3 .import into the
            created table (one transaction)
  dump-csv  kdx dump --csv  /  sqlite3 -csv -header 'SELECT * FROM T',
            both to /dev/null
  compact   kdx compact  /  VACUUM, each on a fresh copy of its loaded file

Runs alternate, ours then the peer's, KAVEL_TOOLS_BENCH_RUNS (5) pairs per
workload. Each line gives the median seconds of each side and the median of
the pairs' ratios; a '#' line after it gives the ranges and the median CPU
seconds (user and system) of each side.
"""
import csv
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import time

kdx, folder = sys.argv[1], sys.argv[2]
rows = int(os.environ.get("KAVEL_TOOLS_BENCH_ROWS", "200000"))
runs = max(1, int(os.environ.get("KAVEL_TOOLS_BENCH_RUNS", "5")))

# The peer at its best for our guarantees: our page size and cache bound
# (1000 pages of 4096 bytes for clean and changed pages), a flushed
# rollback journal and folder like our commit, and the file held alone for
# the whole connection, which costs it no per-statement locking.
PRAGMAS = [
    "PRAGMA cache_size=-4000",
    "PRAGMA locking_mode=EXCLUSIVE",
    "PRAGMA synchronous=FULL",
    "PRAGMA journal_mode=DELETE",
]
CREATE = [
    "PRAGMA page_size=4096",
    "CREATE TABLE T (Id INTEGER PRIMARY KEY, Nombre VARCHAR(60), Ciudad VARCHAR(30), Monto REAL, Fecha DATE)",
    "CREATE INDEX ByName ON T (Nombre)",
]


def path(name):
    return os.path.join(folder, name)


def make_csv():
    target = path(f"rows-{rows}.csv")
    if os.path.exists(target):
        return target
    first = ["Ana", "Carlos", "Elena", "Óscar", "Lucía", "José", "María", "Íñigo", "Beatriz", "Raúl"]
    last = ["Núñez", "Ruiz", "Díaz", "Muñoz", "Ibáñez", "Peña", "García", "López", "Martínez", "Sánchez"]
    rng = random.Random(7)
    with open(target + ".part", "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f, lineterminator="\r\n")
        w.writerow(["Id:Integer", "Nombre:String(60)", "Ciudad:String(30)", "Monto:Float", "Fecha:Date"])
        for i in range(1, rows + 1):
            w.writerow([i, f"{rng.choice(first)} {rng.choice(last)} {rng.randrange(10**6):06d}",
                        "Zapopan" if i % 3 == 0 else "Guadalajara", f"{i % 5000 + 0.25}",
                        f"2026-{1 + i % 12:02d}-{1 + i % 28:02d}"])
    os.replace(target + ".part", target)
    return target


def remove(*names):
    for name in names:
        for suffix in ("", "-journal"):
            try:
                os.remove(path(name) + suffix)
            except FileNotFoundError:
                pass


def run(argv, **kw):
    r = subprocess.run(argv, stdout=kw.pop("stdout", subprocess.DEVNULL), stderr=subprocess.PIPE, **kw)
    if r.returncode != 0:
        sys.exit(f"{' '.join(argv)}: exit {r.returncode}: {r.stderr.decode(errors='replace')}")


# CPU seconds (user and system) of the timed commands, per side: on a busy
# machine the wall times swing with what else runs, the CPU times much less.
cpu = []


def timed(argv, **kw):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    run(argv, **kw)
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return elapsed


def sqlite(file, *commands):
    return ["sqlite3", "-bail", path(file), *commands]


# ---- one run of each side per workload; setup outside the timing ----

def kavel_load(source):
    remove("load.kdx")
    run([kdx, "create", path("load.kdx")])
    return timed([kdx, "load", path("load.kdx"), "T", source, "--create", "--primary", "Id",
                  "--index", "ByName=Nombre"])


def peer_load(source):
    remove("load.sqlite")
    run(sqlite("load.sqlite", *CREATE))
    return timed(sqlite("load.sqlite", *PRAGMAS, f".import --csv --skip 1 {source} T"))


def kavel_dump():
    with open(os.devnull, "wb") as out:
        return timed([kdx, "dump", path("load.kdx"), "T", "--csv"], stdout=out)


def peer_dump():
    with open(os.devnull, "wb") as out:
        return timed(["sqlite3", "-csv", "-header", path("load.sqlite"), *PRAGMAS, "SELECT * FROM T"], stdout=out)


def kavel_compact():
    remove("compact.kdx")
    shutil.copyfile(path("load.kdx"), path("compact.kdx"))
    return timed([kdx, "compact", path("compact.kdx")])


def peer_compact():
    remove("compact.sqlite")
    shutil.copyfile(path("load.sqlite"), path("compact.sqlite"))
    return timed(sqlite("compact.sqlite", *PRAGMAS, "VACUUM"))


def lines_of(argv):
    return subprocess.run(argv, stdout=subprocess.PIPE, check=True).stdout.count(b"\n")


def check_same_rows():
    """Both files hold every row, and both dumps write as many lines."""
    ours = lines_of([kdx, "dump", path("load.kdx"), "T", "--csv"])
    theirs = lines_of(["sqlite3", "-csv", "-header", path("load.sqlite"), "SELECT * FROM T"])
    if ours != rows + 1 or theirs != rows + 1:
        sys.exit(f"the loads differ: kdx dump gave {ours} lines, sqlite3 {theirs}, expected {rows + 1}")


def compare(workload, mode, ours, theirs):
    kavel, peer, kavel_cpu, peer_cpu = [], [], [], []
    for _ in range(runs):
        kavel.append(ours())
        kavel_cpu.append(cpu[-1])
        peer.append(theirs())
        peer_cpu.append(cpu[-1])
    ratio = statistics.median(k / p for k, p in zip(kavel, peer))
    print(f"{workload} {mode} kavel={statistics.median(kavel):.4f} peer={statistics.median(peer):.4f} "
          f"ratio={ratio:.2f}")
    print(f"# {workload} {mode} runs={runs} kavel={min(kavel):.4f}..{max(kavel):.4f} "
          f"peer={min(peer):.4f}..{max(peer):.4f} cpu_median kavel={statistics.median(kavel_cpu):.4f} "
          f"peer={statistics.median(peer_cpu):.4f}")
    sys.stdout.flush()


def main():
    source = make_csv()
    version = subprocess.run(["sqlite3", "--version"], stdout=subprocess.PIPE, text=True).stdout.split()[0]
    print(f"# peer: sqlite3 {version} page_size=4096 " + " ".join(p.split()[1] for p in PRAGMAS) +
          "; .import in one transaction")
    print(f"# rows={rows}: Id integer primary key, Nombre indexed; files in {folder}")
    compare("load", "plain-sync", lambda: kavel_load(source), lambda: peer_load(source))
    check_same_rows()
    compare("dump-csv", "plain", kavel_dump, peer_dump)
    compare("compact", "plain-sync", kavel_compact, peer_compact)
    remove("compact.kdx", "compact.sqlite")


main()
