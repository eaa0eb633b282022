"""The GIL is released while the library works, threads give the same
results, and many runs leave no memory, reference or thread behind."""
import gc
import io
import os
import subprocess
import sys
import textwrap
import threading
import tracemalloc

import pytest

import asf_demux
from conftest import SAMPLE, corpus_files

FEED_A_FIFO = textwrap.dedent("""
    import os, sys, tempfile, threading, asf_demux
    directory = tempfile.mkdtemp()
    fifos = [os.path.join(directory, name) for name in ("check", "payloads")]
    for fifo in fifos:
        os.mkfifo(fifo)
    results = []
    def run():
        results.append(asf_demux.check(fifos[0]).kind)
        results.append(sum(p.size for p in asf_demux.payloads(fifos[1])))
    worker = threading.Thread(target=run)
    worker.start()
    data = open(sys.argv[1], "rb").read()
    for fifo in fifos:
        # The worker waits in open(2) and read(2) of the FIFO: this thread can
        # feed it only if the GIL was released there.
        with open(fifo, "wb") as f:
            f.write(data)
    worker.join()
    for fifo in fifos:
        os.unlink(fifo)
    os.rmdir(directory)
    print(*results)
""")


def test_gil_released_while_reading_a_path():
    result = subprocess.run([sys.executable, "-c", FEED_A_FIFO, str(SAMPLE)], capture_output=True,
                            text=True, timeout=60,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    total = sum(p.size for p in asf_demux.payloads(SAMPLE))
    assert result.stdout.split() == ["ok", str(total)], result.stderr


def run_file(path):
    data = path.read_bytes()
    try:
        payloads = [(p.stream, p.media_object, p.offset, p.data) for p in asf_demux.payloads(data)]
    except asf_demux.Error as error:
        payloads = [str(error)]
    return payloads, asf_demux.check(io.BytesIO(data)), asf_demux.check(path)


def test_threads_give_the_serial_results():
    files = corpus_files()
    serial = [run_file(p) for p in files]
    results = [None] * len(files)

    def work(first):
        for i in range(first, len(files), 6):
            results[i] = run_file(files[i])
    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == serial


def threads_of_this_process():
    return len(os.listdir("/proc/self/task"))


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class FailsAt:
    def __init__(self, data, calls):
        self.stream, self.calls = io.BytesIO(data), calls

    def read(self, n):
        self.calls -= 1
        if self.calls == 0:
            raise OSError("gone")
        return self.stream.read(min(n, 5000))


def one_round(data):
    assert sum(1 for _ in asf_demux.payloads(data)) > 0
    it = asf_demux.payloads(io.BytesIO(data), read_size=1000)
    next(it)
    del it  # abandoned half-way
    with pytest.raises(OSError):
        list(asf_demux.payloads(FailsAt(data, 10)))
    with pytest.raises(OSError):
        asf_demux.check(FailsAt(data, 3))
    with pytest.raises(asf_demux.TruncatedError):
        list(asf_demux.payloads(data[:100000]))
    assert asf_demux.check(SAMPLE).ok
    if asf_demux._native.has_inspect:
        asf_demux.inspect(data).to_json()
        sum(1 for _ in asf_demux.media_objects(FailsAt(data, 1000)))


def test_no_leak_over_many_runs(sample_bytes):
    source = io.BytesIO(sample_bytes)
    references = sys.getrefcount(source)
    for _ in range(30):  # caches and pools fill up first
        one_round(sample_bytes)
    list(asf_demux.payloads(source))
    gc.collect()
    threads, rss = threads_of_this_process(), rss_bytes()
    tracemalloc.start()
    traced = []
    for _ in range(2):
        for _ in range(120):
            one_round(sample_bytes)
        gc.collect()
        traced.append(tracemalloc.get_traced_memory()[0])
    tracemalloc.stop()
    # Anything kept per round (a record list, its bytes, an exception with
    # its traceback) grows the second window by 120 times its size; the
    # interpreter's own caches still add a little (~100 bytes a round).
    assert traced[1] - traced[0] < 48 * 1024
    assert rss_bytes() - rss < 16 << 20
    assert threads_of_this_process() == threads
    assert sys.getrefcount(source) == references
