#!/usr/bin/python3
"""Iterating every payload and media object of a ~200 MB file: asf_demux
against PyAV's container.demux() (no decoding), in the same run, each in its
own process for its peak RSS, by source kind (path, bytes, open file, pipe);
the same on 1, 2 and 4 threads at once; and reading the tags against mutagen.
Every figure is the median of the runs. Not a test (pytest does not collect
it); docs/performance.md shows its output.

    /usr/bin/python3 python/tests/perf_payloads.py [--megabytes 200] [--runs 5]

Needs the built package on PYTHONPATH, ffmpeg, cat and python3-av.
"""
import argparse
import json
import os
import resource
from statistics import median
import subprocess
import sys
import tempfile
import time

# Each contender is a function run(path) -> (items, bytes), timed without
# its imports, in a fresh process, on its second run. asf_demux runs over
# each source kind: the path, an open file, the bytes (read once, in the
# untimed run), a pipe (cat's standard output).
SOURCE = """
import subprocess
DATA = dict()
def source(kind, path):
    if kind == "path":
        return path
    if kind == "open file":
        return open(path, "rb")
    if kind == "pipe":
        return subprocess.Popen(["cat", path], stdout=subprocess.PIPE).stdout
    if path not in DATA:
        DATA[path] = open(path, "rb").read()
    return DATA[path]
"""
KINDS = ("path", "open file", "bytes", "pipe")
OURS = SOURCE + """
import asf_demux
def run(path):
    n = size = 0
    for record in asf_demux.{entry}(source({kind!r}, path)):
        n += 1; size += len(record.data)
    return n, size
"""
WORKERS = {
    **{f"asf_demux.{entry}({kind})": OURS.format(entry=entry, kind=kind)
       for entry in ("payloads", "media_objects") for kind in KINDS},
    "PyAV container.demux()": """
import av
def run(path):
    n = size = 0
    with av.open(path) as container:
        for packet in container.demux():
            if packet.size:
                n += 1; size += packet.size
    return n, size
""",
    "PyAV demux() + bytes(packet)": """
import av
def run(path):
    n = size = 0
    with av.open(path) as container:
        for packet in container.demux():
            if packet.size:
                n += 1; size += len(bytes(packet))
    return n, size
""",
}

# 2 and 4 threads, each over the whole file from a source of its own,
# against one: the speed-up in wall time of the same work (2.0 and 4.0 are
# perfect).
THREADED = SOURCE + """
import asf_demux, threading, time
def one(entry, kind, path):
    return sum(len(r.data) for r in getattr(asf_demux, entry)(source(kind, path)))
def timed(entry, kind, path, threads):
    workers = [threading.Thread(target=one, args=(entry, kind, path)) for _ in range(threads)]
    start = time.perf_counter()
    for t in workers: t.start()
    for t in workers: t.join()
    return time.perf_counter() - start
def run(path):
    out = {}
    for entry in ("payloads", "media_objects"):
        for kind in KINDS:
            one(entry, kind, path)
            single = timed(entry, kind, path, 1)
            out[f"{entry}({kind})"] = [n * single / timed(entry, kind, path, n) for n in (2, 4)]
    return out
""".replace("KINDS", repr(KINDS))

# Reading the tags: best of many calls in one process, in microseconds.
TAGS = """
import timeit, asf_demux, mutagen.asf
def run(path):
    best = lambda f: min(timeit.repeat(f, number=20, repeat=30)) / 20 * 1e6
    return {"mutagen.asf.ASF(path).tags": best(lambda: mutagen.asf.ASF(path).tags),
            "asf_demux.tags(path)": best(lambda: asf_demux.tags(path)),
            "asf_demux.inspect(path, header_only=True)":
                best(lambda: asf_demux.inspect(path, header_only=True))}
"""

RUNNER = """
import resource, sys, time, json
exec(compile(sys.argv[2], "worker", "exec"))
def cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime
run(sys.argv[1])  # once untimed: the process's memory and caches warm, for all alike
start, start_cpu = time.perf_counter(), cpu()
n, size = run(sys.argv[1])
elapsed, cpu_seconds = time.perf_counter() - start, cpu() - start_cpu
print(json.dumps({"seconds": elapsed, "cpu_seconds": cpu_seconds, "items": n, "bytes": size,
                  "peak_rss_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))
"""


# Video size and bitrate of the files made: a high-bitrate one (large frames,
# few payloads per MB) and a common one (many small payloads).
PROFILES = {"720p at 20 Mbit/s": ("1280x720", 20), "480p at 2 Mbit/s": ("640x480", 2)}


def make_file(path, megabytes, size, mbits):
    seconds = max(4, int(megabytes * 8 / (mbits + 0.128)))
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y",
                    "-f", "lavfi", "-i", f"testsrc2=size={size}:rate=30:duration={seconds}",
                    "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}",
                    "-c:v", "wmv2", "-b:v", f"{mbits}M", "-c:a", "wmav2", "-b:a", "128k", path],
                   check=True)


def measure_once(path, code):
    """run(path)'s own result, in a fresh process."""
    runner = "import sys, json\nexec(sys.argv[2])\nprint(json.dumps(run(sys.argv[1])))"
    out = subprocess.run([sys.executable, "-c", runner, path, code], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def measure(path, code):
    out = subprocess.run([sys.executable, "-c", RUNNER, path, code], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--megabytes", type=int, default=200)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--file", help="an existing file instead of a new one")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        if args.file:
            files = {os.path.basename(args.file): args.file}
        else:
            files = {}
            for name, (size, mbits) in PROFILES.items():
                files[name] = os.path.join(directory, f"{size}-{mbits}M.wmv")
                make_file(files[name], args.megabytes, size, mbits)
        for name, path in files.items():
            report(name, path, args.runs)


def report(name, path, runs):
    print(f"\n{name}: {os.path.getsize(path) / 1e6:.1f} MB")
    with open(path, "rb") as f:  # into the page cache, for every contender alike
        while f.read(1 << 24):
            pass
    results = {contender: [] for contender in WORKERS}
    for _ in range(runs):  # interleaved, so that drift hits all alike
        for contender, code in WORKERS.items():
            results[contender].append(measure(path, code))
    pyav = results["PyAV container.demux()"]
    pyav_wall = median(r["seconds"] for r in pyav)
    pyav_cpu = median(r["cpu_seconds"] for r in pyav)
    print(f"{'':36} {'med s':>7} {'x PyAV':>6} {'CPU s':>6} {'x PyAV':>6} {'items':>7} "
          f"{'MB/s':>5} {'peak RSS MiB':>12}")
    for contender, runs_of_it in results.items():
        wall = median(r["seconds"] for r in runs_of_it)
        cpu = median(r["cpu_seconds"] for r in runs_of_it)
        rss = max(r["peak_rss_kib"] for r in runs_of_it) / 1024
        first = runs_of_it[0]
        print(f"{contender:36} {wall:7.3f} {pyav_wall / wall:6.2f} {cpu:6.3f} "
              f"{pyav_cpu / cpu:6.2f} {first['items']:7} {first['bytes'] / wall / 1e6:5.0f} "
              f"{rss:12.1f}")
    scaling = [measure_once(path, THREADED) for _ in range(runs)]
    print("speed-up of 2 and 4 threads against 1 (median):")
    for name in scaling[0]:
        two, four = (median(s[name][i] for s in scaling) for i in (0, 1))
        print(f"  {name:28} 2: {two:.2f}  4: {four:.2f}")
    tags = [measure_once(path, TAGS) for _ in range(runs)]
    print("tags, median of the best us per call: " +
          ", ".join(f"{name} {median(t[name] for t in tags):.1f}" for name in tags[0]))


if __name__ == "__main__":
    main()
