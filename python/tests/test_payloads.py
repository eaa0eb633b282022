"""check() and payloads() against the command line, over every kind of
source, with broken inputs and failing file objects."""
import io
import os
import pathlib
import socket
import subprocess
import sys
import threading

import pytest

import asf_demux
from conftest import SAMPLE, media_files, run_tool, tool_json_lines

FIELDS = ("stream", "key_frame", "media_object", "time_ms", "pts_ms", "size")


def as_lines(payloads):
    return [{name: getattr(p, name) for name in FIELDS} for p in payloads]


def collect(source, **options):
    """(payloads, the error that ended the iteration or None); the library
    alone unless strict=False is given."""
    options.setdefault("strict", True)
    got = []
    try:
        for p in asf_demux.payloads(source, **options):
            got.append(p)
    except asf_demux.Error as error:
        return got, error
    return got, None


@pytest.mark.parametrize("path", media_files())
def test_payloads_and_check_equal_the_tool(path):
    # strict=True runs the library alone: it stops at the first failure.
    lines, failure = tool_json_lines("packets", "--json", "--strict", path)
    for line in lines:
        line["size"] = line.pop("length")
    got, error = collect(path)
    assert as_lines(got) == [{name: line[name] for name in FIELDS} for line in lines]
    # payloads() raises what the library found; the tool runs the inspection
    # pass, which words a truncation with what it cut, sees an object whose
    # Size runs past its parent's as malformed, and also finds data packets
    # missing that File Properties declare.
    if isinstance(error, asf_demux.TruncatedError):
        assert (failure.startswith(f"truncated: the input ends at byte {error.offset} ")
                or failure.startswith("malformed: ")), failure
    elif error:
        assert str(error) == failure
    else:
        assert failure is None or "File Properties declare" in failure
    # Each payload's bytes are where its offset says, in the file as read.
    raw = path.read_bytes()
    assert all(raw[p.offset:p.offset + p.size] == p.data for p in got)
    preroll = got and got[0].time_ms - got[0].pts_ms
    assert all(p.time_ms - p.pts_ms == preroll for p in got if p.time_ms is not None)

    code, out, _ = run_tool("check", path)
    result = asf_demux.check(path)
    # check() is the library's verdict; the tool's check says it too, with
    # the header's values that break their layout (the model's decode
    # problems) counted beside it.
    if out.startswith("ok, with "):
        assert result.message == "ok" and code == 0
        assert [f"  {p.object}: {p.field} at byte {p.offset}: {p.message}"
                for p in asf_demux.inspect(path).problems] == out.splitlines()[1:]
    else:
        assert result.message == out.strip()
        assert bool(result) == (code == 0)


class ShortReads:
    """A file object with read() only, returning at most `sizes[i]` bytes."""

    def __init__(self, data, sizes):
        self.data, self.sizes, self.position, self.calls = data, sizes, 0, 0

    def read(self, n=-1):
        size = min(n, self.sizes[self.calls % len(self.sizes)])
        self.calls += 1
        chunk = self.data[self.position:self.position + size]
        self.position += len(chunk)
        return chunk


class ReadIntoOnly:
    def __init__(self, data):
        self.stream = io.BytesIO(data)

    def readinto(self, buffer):
        return self.stream.readinto(memoryview(buffer)[:777])


def pipe_reader(data, buffering=-1, blocking=True, piece=1000):
    read_end, write_end = os.pipe()
    os.set_blocking(read_end, blocking)

    def write():
        with os.fdopen(write_end, "wb") as f:
            for start in range(0, len(data), piece):
                f.write(data[start:start + piece])
    threading.Thread(target=write, daemon=True).start()
    return os.fdopen(read_end, "rb", buffering=buffering)


def socket_reader(data, descriptor=False):
    ours, theirs = socket.socketpair()

    def send():
        with theirs:
            theirs.sendall(data)
    threading.Thread(target=send, daemon=True).start()
    # io.FileIO over the socket's descriptor is read through it; makefile()'s
    # socket.SocketIO through its methods.
    return os.fdopen(ours.detach(), "rb") if descriptor else ours.makefile("rb")


def http_response(data):
    import http.server
    import urllib.request

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.handle_request, daemon=True).start()
    return urllib.request.urlopen(f"http://127.0.0.1:{server.server_port}/", timeout=30)


SOURCES = {
    "str path": lambda data: str(SAMPLE),
    "PathLike": lambda data: pathlib.Path(SAMPLE),
    "bytes": lambda data: data,
    "bytearray": lambda data: bytearray(data),
    "memoryview": lambda data: memoryview(data),
    "BytesIO": lambda data: io.BytesIO(data),
    "open file": lambda data: open(SAMPLE, "rb"),
    "unbuffered file": lambda data: open(SAMPLE, "rb", buffering=0),
    "short reads": lambda data: ShortReads(data, [1, 7, 4096, 13, 65536]),
    "1-byte reads": lambda data: ShortReads(data, [1]),
    "readinto only": ReadIntoOnly,
    "pipe": pipe_reader,
    "unbuffered pipe": lambda data: pipe_reader(data, buffering=0),
    "non-blocking pipe": lambda data: pipe_reader(data, blocking=False),
    "non-blocking unbuffered pipe": lambda data: pipe_reader(data, buffering=0, blocking=False),
    "socket file": socket_reader,
    "socket under io.FileIO": lambda data: socket_reader(data, descriptor=True),
    "HTTP response": http_response,
}


@pytest.mark.parametrize("make", SOURCES.values(), ids=SOURCES.keys())
def test_every_source_gives_the_same_payloads(make, sample_bytes):
    expected = list(asf_demux.payloads(SAMPLE))
    assert len(expected) > 100
    assert list(asf_demux.payloads(make(sample_bytes), read_size=4096)) == expected
    assert asf_demux.check(make(sample_bytes)).ok


def test_standard_input_pipe():
    code = ("import sys, asf_demux; n = sum(p.size for p in asf_demux.payloads(sys.stdin.buffer));"
            "print(n, asf_demux.check(sys.stdin.buffer).kind)")
    result = subprocess.run([sys.executable, "-c", code], stdin=open(SAMPLE, "rb"),
                            capture_output=True, text=True, timeout=60,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    total = sum(p.size for p in asf_demux.payloads(SAMPLE))
    # The second run finds standard input at its end: an empty input.
    assert result.stdout.split() == [str(total), "empty"], result.stderr


@pytest.mark.parametrize("entry", [asf_demux.payloads, asf_demux.media_objects])
def test_open_file_is_read_from_where_it_stands(entry, sample_bytes, tmp_path):
    """An open file is read from its position (past what its buffer holds)
    and left where the reading stopped, as if read through its methods; a
    subclass's own readinto1 is what reads it."""
    junk = b"not yet the input " * 1000
    path = tmp_path / "late.wmv"
    path.write_bytes(junk + sample_bytes)
    expected = list(entry(sample_bytes))
    with open(path, "rb") as f:
        assert f.read(len(junk)) == junk  # its buffer holds some of the input now
        assert list(entry(f)) == expected
        assert f.tell() == len(junk) + len(sample_bytes) and f.read() == b""

    class Counted(io.BufferedReader):
        reads = 0

        def readinto1(self, buffer):
            Counted.reads += 1
            return super().readinto1(buffer)

    with Counted(io.FileIO(SAMPLE)) as f:
        assert list(entry(f, read_size=4096)) == expected
    assert Counted.reads > 10


@pytest.mark.parametrize("read_size", [997, 4096, 1 << 20])
@pytest.mark.parametrize("buffer_size", [1, 4096, 8192, 300000])
def test_a_pipe_is_read_from_past_its_buffer(read_size, buffer_size, sample_bytes):
    """A buffered pipe's descriptor is read without Python once its buffer is
    empty: what the buffer held comes first, whatever its size against the
    reads (300000: the whole input fits in it), and the descriptor is read
    from where the buffer's last fill stopped."""
    expected = [list(entry(sample_bytes)) for entry in (asf_demux.payloads, asf_demux.media_objects)]
    for entry, records in zip((asf_demux.payloads, asf_demux.media_objects), expected):
        f = io.BufferedReader(pipe_reader(sample_bytes, buffering=0, piece=50000),
                              buffer_size=buffer_size)
        f.peek(1)  # its buffer holds the start of the input
        assert list(entry(f, read_size=read_size)) == records
    f = io.BufferedReader(pipe_reader(sample_bytes, buffering=0), buffer_size=buffer_size)
    assert asf_demux.check(f, read_size=read_size).ok


def test_empty_read_ends_the_input(sample_bytes):
    """b"" is the end: the library is told so and read() is not called again."""
    class EndsEarly(ShortReads):
        def read(self, n=-1):
            assert not getattr(self, "ended", False), "read() after b''"
            chunk = super().read(n) if self.position < 60000 else b""
            self.ended = chunk == b""
            return chunk
    source = EndsEarly(sample_bytes, [1000])
    got, error = collect(source)
    assert isinstance(error, asf_demux.TruncatedError)
    assert error.offset == 60000
    assert got and all(p.offset + p.size <= 60000 for p in got)


@pytest.mark.parametrize("cut", [10, 5000, 100000, 228000])
def test_truncated_input(sample_bytes, cut):
    cut_input = sample_bytes[:cut]
    got, error = collect(cut_input)
    assert isinstance(error, asf_demux.TruncatedError)
    assert error.offset == cut
    # What came before the cut, the last payload possibly cut short.
    whole = list(asf_demux.payloads(sample_bytes))[:len(got)]
    assert got[:-1] == whole[:-1]
    if got:
        last, full = got[-1], whole[-1]
        assert (last.offset, last.data) == (full.offset, full.data[:last.size])
        assert last.offset + last.size <= cut
    result = asf_demux.check(cut_input)
    assert (result.kind, result.offset) == ("truncated", cut)
    with pytest.raises(asf_demux.TruncatedError):
        result.raise_for_error()


def test_malformed_input_names_the_check(sample_bytes, tmp_path):
    data_start = sample_bytes.index(bytes.fromhex("3626b2758e66cf11a6d900aa0062ce6c"))
    broken = bytearray(sample_bytes)
    broken[data_start + 48] ^= 0xFF  # the Data Object's Reserved field
    path = tmp_path / "broken.wmv"
    path.write_bytes(broken)
    _, out, _ = run_tool("check", path)
    got, error = collect(bytes(broken))
    assert isinstance(error, asf_demux.FormatError)
    assert (error.unit, error.function) == ("asf_data", "parse_ASF_Data_Object")
    assert "Reserved" in error.condition
    assert error.offset == data_start + 50
    assert str(error) == out.strip()
    assert not got
    result = asf_demux.check(path)
    assert (result.unit, result.function, result.condition, result.offset) == (
        error.unit, error.function, error.condition, error.offset)


def test_empty_input_is_no_asf_stream():
    with pytest.raises(asf_demux.FormatError, match="empty"):
        list(asf_demux.payloads(b""))
    assert asf_demux.check(io.BytesIO()).kind == "empty"


class Failing(ShortReads):
    def __init__(self, data, fail_at):
        super().__init__(data, [4096])
        self.fail_at = fail_at
        self.error = ValueError("the disk is on fire")

    def read(self, n=-1):
        if self.calls == self.fail_at:
            raise self.error
        return super().read(n)


def test_file_object_exception_propagates(sample_bytes):
    source = Failing(sample_bytes, fail_at=20)
    got = []
    with pytest.raises(ValueError) as raised:
        for p in asf_demux.payloads(source, read_size=4096):
            got.append(p)
    assert raised.value is source.error
    assert got and got[-1].offset < 20 * 4096
    for call in (asf_demux.check, lambda s: list(asf_demux.payloads(s))):
        with pytest.raises(ValueError):
            call(Failing(sample_bytes, fail_at=3))


@pytest.mark.parametrize("bad, error", [
    (42, TypeError),
    ("/nonexistent/file.wmv", FileNotFoundError),
    (io.StringIO("text"), TypeError),
])
def test_bad_sources(bad, error):
    with pytest.raises(error):
        asf_demux.check(bad)
    with pytest.raises(error):
        list(asf_demux.payloads(bad))


def test_reads_lazily_and_stops_early(sample_bytes):
    source = ShortReads(sample_bytes, [4096])
    with asf_demux.payloads(source, read_size=4096) as it:
        first = next(it)
        assert first.data.readonly and len(first.data) == first.size
        # The worker reads at most a few buffers ahead of the iteration.
        assert source.position <= first.offset + 8 * 4096
    with pytest.raises(StopIteration):
        next(it)
    assert source.position < len(sample_bytes)
    # Dropped half-way, without close(): the worker stops with it.
    it = asf_demux.payloads(ShortReads(sample_bytes, [512]), read_size=512)
    next(it)
    del it


def test_payload_limit(sample_bytes):
    got, error = collect(sample_bytes, max_payload=1000)
    assert isinstance(error, asf_demux.LimitError)
    assert got and all(p.size <= 1000 for p in got)


def damaged_samples(sample):
    """The sample with one inverted byte at a data packet's start, one that
    sets a Stream Properties Object's codec data length past its Size, and
    100 bytes lost from the middle of the data."""
    inverted = bytearray(sample)
    inverted[97133] ^= 0xFF
    header = bytearray(sample)
    header[806] ^= 0xC4
    lost = sample[:120000] + sample[120100:]
    return {"inverted byte": bytes(inverted), "codec data length": bytes(header),
            "bytes lost": lost}


def test_payloads_read_past_damage_as_the_tool(sample_bytes, tmp_path):
    # Undamaged, both readings give the same payloads with the same bytes.
    default, error = collect(sample_bytes, strict=False)
    strict, _ = collect(sample_bytes)
    assert error is None and len(default) == 242
    assert [(p.offset, bytes(p.data)) for p in default] == [(p.offset, bytes(p.data)) for p in strict]
    for name, data in damaged_samples(sample_bytes).items():
        path = tmp_path / "damaged.wmv"
        path.write_bytes(data)
        lines, _ = tool_json_lines("packets", "--json", path)
        for line in lines:
            line["size"] = line.pop("length")
        with pytest.warns(asf_demux.DamageWarning, match="damaged region"):
            got, error = collect(path, strict=False)
        assert error is None, name
        assert as_lines(got) == [{field: line[field] for field in FIELDS} for line in lines], name
        assert len(got) < len(default) or name == "codec data length"
        # Every payload's bytes are where its offset says.
        assert all(data[p.offset:p.offset + p.size] == p.data for p in got), name
        # Strict, the library stops at the damage (or reads the header on
        # past the object, into the data, to the end).
        strict, error = collect(path)
        assert error is not None and len(strict) < len(got), name


@pytest.mark.parametrize("entry, options", [
    ("payloads", {"strict": True}), ("payloads", {}), ("media_objects", {})])
@pytest.mark.parametrize("kind", ["bytes", "file object"])
def test_a_kept_view_is_never_written_over(entry, options, kind, sample_bytes):
    """Records' data are views of buffers that are reused once no view holds
    them: views kept (every tenth, the rest dropped at once so that their
    buffers come back) still hold their bytes after the run, and after the
    iterator is gone."""
    def source():
        return sample_bytes if kind == "bytes" else ShortReads(sample_bytes, [3000])
    expected = [bytes(r.data) for r in getattr(asf_demux, entry)(source(), **options)]
    kept = {}
    for i, r in enumerate(getattr(asf_demux, entry)(source(), read_size=4096, **options)):
        assert r.data.readonly and len(r.data) == r.size
        if i % 10 == 0:
            kept[i] = r.data
    assert len(expected) > 150
    assert all(view == expected[i] for i, view in kept.items())
