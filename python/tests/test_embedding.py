"""Safe to embed: a live iterator does not break the interpreter's exit, a
blocked read holds neither close(), break nor Ctrl-C, and a file object that
keeps slices of the buffer it was lent reads valid bytes for ever."""
import http.server
import io
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import urllib.request

import pytest

import asf_demux
from conftest import SAMPLE

ENV = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
ITERATORS = ["payloads", "media_objects"]


def python(code, **kwargs):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code), str(SAMPLE)],
                          capture_output=True, text=True, timeout=30, env=ENV, **kwargs)


@pytest.mark.parametrize("entry", ITERATORS)
def test_exit_with_a_live_iterator(entry):
    """The script's last line leaves an iterator open, over a file or over a
    pipe that went quiet: the interpreter exits cleanly, every time."""
    code = f"""
        import os, sys, asf_demux
        data = open(sys.argv[1], "rb").read()
        r, w = os.pipe()
        os.write(w, data[:30000])
        stalled = asf_demux.{entry}(open(r, "rb", buffering=0))
        next(iter(stalled))
        it = asf_demux.{entry}(open(sys.argv[1], "rb"))
        next(iter(it))
    """
    for _ in range(3):
        result = python(code)
        assert (result.returncode, result.stderr) == (0, "")


class QuietServer(http.server.ThreadingHTTPServer):
    """Sends the first `sent` bytes of the sample, then nothing until stopped."""
    daemon_threads = True

    def __init__(self, data):
        self.data, self.stop = data, threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(handler):
                handler.send_response(200)
                handler.send_header("Content-Length", str(len(data)))
                handler.end_headers()
                handler.wfile.write(data[:30000])
                handler.wfile.flush()
                self.stop.wait(20)

            def log_message(handler, *args):
                pass
        super().__init__(("127.0.0.1", 0), Handler)


@pytest.fixture
def quiet_url(sample_bytes):
    server = QuietServer(sample_bytes)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}/sample.wmv"
    server.stop.set()
    server.shutdown()
    server.server_close()


@pytest.mark.parametrize("entry", ITERATORS)
@pytest.mark.parametrize("leave", ["break", "close"])
def test_leaving_does_not_wait_for_a_quiet_server(entry, leave, quiet_url):
    start = time.monotonic()
    iterator = getattr(asf_demux, entry)(urllib.request.urlopen(quiet_url, timeout=20))
    if leave == "break":
        for _ in iterator:
            break
        del iterator
    else:
        next(iterator)
        iterator.close()
    assert time.monotonic() - start < 3


@pytest.fixture
def fifo():
    directory = tempfile.mkdtemp()
    path = os.path.join(directory, "stalled.wmv")
    os.mkfifo(path)
    yield path
    shutil.rmtree(directory)


@pytest.fixture
def stalled_fifo(fifo, sample_bytes):
    """A FIFO that gives 30000 bytes, then stays open and quiet."""
    release = threading.Event()

    def feed():
        with open(fifo, "wb") as w:
            w.write(sample_bytes[:30000])
            w.flush()
            release.wait(20)
    writer = threading.Thread(target=feed, daemon=True)  # never opened: it waits
    writer.start()
    yield fifo
    release.set()
    writer.join(5)


# A stalled FIFO as a path, and as io's file objects over it, whose
# descriptor the parsing thread reads once their buffer is empty.
OPENERS = {
    "path": lambda fifo: fifo,
    "open file": lambda fifo: open(fifo, "rb"),
    "unbuffered file": lambda fifo: open(fifo, "rb", buffering=0),
}


@pytest.mark.parametrize("entry", ITERATORS)
@pytest.mark.parametrize("leave", ["close", "break", "del"])
@pytest.mark.parametrize("opener", OPENERS.values(), ids=OPENERS.keys())
def test_leaving_does_not_wait_for_a_stalled_fifo(entry, leave, opener, stalled_fifo):
    it = getattr(asf_demux, entry)(opener(stalled_fifo))
    next(it)
    time.sleep(0.2)  # the parsing thread waits for bytes that do not come
    start = time.monotonic()
    if leave == "close":
        it.close()
    elif leave == "break":
        for _ in it:
            break
    del it
    assert time.monotonic() - start < 3


@pytest.mark.parametrize("entry", ITERATORS)
@pytest.mark.parametrize("opener", OPENERS.values(), ids=OPENERS.keys())
def test_close_from_another_thread_ends_a_waiting_loop(entry, opener, stalled_fifo):
    it = getattr(asf_demux, entry)(opener(stalled_fifo))
    seen = []
    loop = threading.Thread(target=lambda: seen.extend(it), daemon=True)
    loop.start()
    time.sleep(0.3)  # the loop waits for bytes that do not come
    closing = threading.Thread(target=it.close, daemon=True)
    closing.start()
    closing.join(3)
    loop.join(1)
    assert not closing.is_alive() and not loop.is_alive() and seen


STALLED = """
    import os, sys, time, asf_demux
    source = {source}
    print("reading", flush=True)
    try:
        {call}
    except KeyboardInterrupt:
        print("interrupted", flush=True)
"""


@pytest.mark.parametrize("call", [
    "for p in asf_demux.payloads(source): pass",
    "for p in asf_demux.media_objects(source): pass",
    "asf_demux.check(source)",
    "asf_demux.inspect(source)",
])
@pytest.mark.parametrize("source", ["sys.stdin.buffer", "sys.argv[2]"], ids=["pipe", "fifo-path"])
def test_ctrl_c_on_a_stalled_input(call, source, fifo, sample_bytes):
    code = STALLED.format(source=source, call=call)
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code), str(SAMPLE), fifo],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=ENV)
    with open(fifo, "wb", buffering=0) if source != "sys.stdin.buffer" else child.stdin as feed:
        feed.write(sample_bytes[:30000])
        feed.flush()
        assert child.stdout.readline() == b"reading\n"
        time.sleep(0.3)  # in the read, which waits for more
        start = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=10)
        assert time.monotonic() - start < 3
    assert (out, err) == (b"interrupted\n", b"")


class KeepsSlices(io.RawIOBase):
    """A file object that keeps a slice of every buffer it was lent."""

    def __init__(self, data, size):
        self.data, self.size, self.position, self.kept = data, size, 0, []

    def readable(self):
        return True

    def readinto(self, buffer):
        n = min(len(buffer), self.size, len(self.data) - self.position)
        buffer[:n] = self.data[self.position:self.position + n]
        self.kept.append((self.position, buffer[:16]))
        self.position += n
        return n


@pytest.mark.parametrize("run", [
    lambda s: list(asf_demux.payloads(s, read_size=4096)),
    lambda s: list(asf_demux.media_objects(s, read_size=4096)),
    lambda s: asf_demux.check(s, read_size=4096),
    lambda s: asf_demux.inspect(s, read_size=4096),
])
def test_kept_slices_of_the_lent_buffer_stay_valid(run, sample_bytes):
    source = KeepsSlices(sample_bytes, 3000)
    run(source)
    assert len(source.kept) > 50
    for position, kept in source.kept:
        expected = sample_bytes[position:position + 16]
        assert bytes(kept[:len(expected)]) == expected
