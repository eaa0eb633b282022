#!/usr/bin/python3
"""How runs scale on 1, 2 and 4 threads of one process against 1, 2 and 4
processes, each worker doing the same work over a source of its own: ours
(media_objects() and payloads() over a path, bytes, an open file and a
pipe), the same over a cache-resident input (a small file's bytes, iterated
many times), PyAV's container.demux() over the path, and a bare C read loop
(read(2) alone, and read(2) plus two copies of every byte) as the machine's
ceiling. Not a test (pytest does not collect it); docs/performance.md shows
its output. The speed-up is N x the time of one worker / the time of N
(2.0 and 4.0 are perfect); each figure the median of the runs.

    PYTHONPATH=build/release/python/lib /usr/bin/python3 python/tests/perf_threads.py \\
        --file BIG.wmv --small SMALL.wmv [--runs 5] [--only ours,small,pyav,bare]

Needs the built package on PYTHONPATH, cc, cat and python3-av.
"""
import argparse
import os
from statistics import median
import subprocess
import sys
import tempfile
import textwrap
import time

# One unit of work, as Python: setup(path) -> state, made before timing;
# work(state) runs once per worker.
OURS = """
import asf_demux, subprocess
def setup(path):
    return open(path, "rb").read() if {kind!r} == "bytes" else path
def source(state):
    kind = {kind!r}
    if kind == "open file":
        return open(state, "rb")
    if kind == "pipe":
        return subprocess.Popen(["cat", state], stdout=subprocess.PIPE).stdout
    return state
def work(state):
    for _ in range({repeat}):
        n = 0
        for record in asf_demux.{entry}(source(state)):
            n += len(record.data)
"""
PYAV = """
import av
def setup(path):
    return path
def work(path):
    for _ in range({repeat}):
        with av.open(path) as container:
            n = 0
            for packet in container.demux():
                n += packet.size
"""

# Runs `workers` copies of work() on threads of this process, or in as many
# processes started before the clock (each imported and warmed up, then
# waiting for a byte on its standard input), and prints the wall time.
DRIVER = """
import sys, threading, time
exec(compile(sys.argv[1], "work", "exec"))
state = setup(sys.argv[2])
work(state)  # warm: imports, caches, the page cache
if sys.argv[3] == "threads":
    workers = int(sys.argv[4])
    threads = [threading.Thread(target=work, args=(state,)) for _ in range(workers)]
    start = time.perf_counter()
    for t in threads: t.start()
    for t in threads: t.join()
    print(time.perf_counter() - start)
else:  # one of the processes: wait for the start, work, say when done
    print("ready", flush=True)
    sys.stdin.readline()
    work(state)
    print("done", flush=True)
"""

BARE = r"""
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
static const char *path; static int copies, repeat;
static void *run(void *unused) {
    (void)unused;
    const size_t size = 1 << 20;
    char *buffer = aligned_alloc(4096, size), *a = malloc(size), *b = malloc(size);
    for (int r = 0; r < repeat; ++r) {
        const int fd = open(path, O_RDONLY);
        ssize_t n;
        while ((n = read(fd, buffer, size)) > 0)
            if (copies) { memcpy(a, buffer, n); memcpy(b, a, n); buffer[0] ^= b[n - 1]; }
        close(fd);
    }
    return buffer;
}
int main(int argc, char **argv) {
    path = argv[1]; copies = atoi(argv[2]); repeat = atoi(argv[3]);
    const int threads = atoi(argv[4]);
    pthread_t t[16];
    struct timespec s, e;
    if (argc > 5) { char c; if (read(0, &c, 1) != 1) return 1; }  /* a process: wait for the start */
    clock_gettime(CLOCK_MONOTONIC, &s);
    for (int i = 0; i < threads; ++i) pthread_create(&t[i], 0, run, 0);
    for (int i = 0; i < threads; ++i) pthread_join(t[i], 0);
    clock_gettime(CLOCK_MONOTONIC, &e);
    printf("%f\n", (e.tv_sec - s.tv_sec) + (e.tv_nsec - s.tv_nsec) * 1e-9);
    return 0;
}
"""


def threads_time(code, path, workers):
    out = subprocess.run([sys.executable, "-c", DRIVER, code, path, "threads", str(workers)],
                         check=True, capture_output=True, text=True).stdout
    return float(out.split()[-1])


def processes_time(command, workers):
    """Wall time from the start byte to the last worker's end."""
    children = [subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 text=True) for _ in range(workers)]
    for child in children:
        if command[0] == sys.executable:
            assert child.stdout.readline() == "ready\n"
    time.sleep(0.05)
    start = time.perf_counter()
    for child in children:
        child.stdin.write("go\n")
        child.stdin.flush()
    for child in children:
        child.stdout.readline()
    elapsed = time.perf_counter() - start
    for child in children:
        child.stdin.close()
        child.wait()
    return elapsed


def scaling(name, runs, one_thread, on_threads, on_processes):
    """Prints the speed-ups of 2 and 4 threads and processes against one."""
    rows = {}
    for _ in range(runs):  # interleaved, so that drift hits all alike
        rows.setdefault("t1", []).append(one_thread())
        for n in (2, 4):
            rows.setdefault(f"t{n}", []).append(on_threads(n))
            rows.setdefault(f"p{n}", []).append(on_processes(n))
    one = median(rows["t1"])
    speed = {key: int(key[1]) * one / median(times) for key, times in rows.items() if key != "t1"}
    print(f"{name:44} 1: {one:7.4f} s  threads 2: {speed['t2']:.2f} 4: {speed['t4']:.2f}  "
          f"processes 2: {speed['p2']:.2f} 4: {speed['p4']:.2f}", flush=True)


def python_rows(code, path, runs, name):
    scaling(name, runs, lambda: threads_time(code, path, 1),
            lambda n: threads_time(code, path, n),
            lambda n: processes_time([sys.executable, "-c", DRIVER, code, path, "process"], n))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--file", required=True, help="a large ASF file (200 MB)")
    parser.add_argument("--small", required=True, help="a small one (a few MB), cache-resident")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--repeat", type=int, default=50, help="passes over the small file")
    parser.add_argument("--only", default="ours,small,pyav,bare")
    args = parser.parse_args()
    parts = args.only.split(",")
    for path in (args.file, args.small):
        with open(path, "rb") as f:  # into the page cache
            while f.read(1 << 24):
                pass
    print(f"{os.path.basename(args.file)}: {os.path.getsize(args.file) / 1e6:.1f} MB; "
          f"{os.path.basename(args.small)} x {args.repeat}: "
          f"{os.path.getsize(args.small) * args.repeat / 1e6:.1f} MB; load {os.getloadavg()[0]:.1f}")
    if "bare" in parts:
        with tempfile.TemporaryDirectory() as directory:
            program = os.path.join(directory, "bare")
            subprocess.run(["cc", "-O2", "-pthread", "-x", "c", "-", "-o", program],
                           input=BARE, text=True, check=True)
            for copies in (0, 1):
                for path, repeat in ((args.file, 1), (args.small, args.repeat)):
                    command = [program, path, str(copies), str(repeat)]
                    run = lambda n: float(subprocess.run(command + [str(n)], check=True,
                                                         capture_output=True, text=True).stdout)
                    scaling(f"bare read{' + 2 copies' if copies else ''} "
                            f"({'small' if repeat > 1 else 'large'})", args.runs,
                            lambda: run(1), run,
                            lambda n: processes_time(command + ["1", "wait"], n))
    if "ours" in parts:
        for entry in ("media_objects", "payloads"):
            for kind in ("path", "bytes", "open file", "pipe"):
                code = textwrap.dedent(OURS.format(entry=entry, kind=kind, repeat=1))
                python_rows(code, args.file, args.runs, f"{entry}({kind})")
    if "small" in parts:
        for entry in ("media_objects", "payloads"):
            code = textwrap.dedent(OURS.format(entry=entry, kind="bytes", repeat=args.repeat))
            python_rows(code, args.small, args.runs, f"{entry}(small bytes) x {args.repeat}")
    if "pyav" in parts:
        python_rows(textwrap.dedent(PYAV.format(repeat=1)), args.file, args.runs,
                    "PyAV demux()")
        python_rows(textwrap.dedent(PYAV.format(repeat=args.repeat)), args.small, args.runs,
                    f"PyAV demux() (small) x {args.repeat}")


if __name__ == "__main__":
    main()
