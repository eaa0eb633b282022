"""remux(), extract() and repair() write the bytes asfdemux writes, to a path
or a file object, and refuse what the tool refuses."""
import io
import os
import subprocess
import warnings

import pytest

import asf_demux
from conftest import CORPUS, SAMPLE, TOOL, run_tool

# A video and audio file, audio alone, a cut file, a live capture, a damaged one.
FILES = [SAMPLE, CORPUS / "fatesuite-wmv8_x8intra.wmv", CORPUS / "mutagen-silence-1.wma",
         CORPUS / "fatesuite-luckynight-partial.wma", CORPUS / "fatesuite-streaming_cbr-7k.wma",
         CORPUS / "fatesuite-bug821-2.asf"]
WRITES = [  # (name, command line, call, output)
    ("remux", ["remux"], lambda src, out: asf_demux.remux(src, out), "out.mkv"),
    ("repair", ["repair"], lambda src, out: asf_demux.repair(src, out), "out.asf"),
    ("wav", ["extract", "-s", "2"], lambda src, out: asf_demux.extract(src, out, 2), "out.wav"),
    ("mkv", ["extract", "-s", "1"], lambda src, out: asf_demux.extract(src, out, 1), "out.mkv"),
]


def tool_output(tmp_path, args, path, name):
    out = tmp_path / "tool" / name
    out.parent.mkdir(exist_ok=True)
    code, _, err = run_tool(*args, path, "-o", out)
    return code, err, out.read_bytes() if out.exists() else None


def python_output(call, source, out):
    """The bytes written, or the type of what was raised (warnings kept quiet)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", asf_demux.DamageWarning)
        try:
            call(source, out)
        except asf_demux.TruncatedError:
            pass  # written up to the cut, as the tool does with exit code 1
        except (asf_demux.Error, ValueError, OSError) as error:
            return type(error)
    return out.read_bytes() if isinstance(out, os.PathLike) else out.getvalue()


@pytest.mark.parametrize("path", [pytest.param(p, id=p.name) for p in FILES])
@pytest.mark.parametrize("name,args,call,output", WRITES, ids=[w[0] for w in WRITES])
def test_bytes_are_the_tools(tmp_path, path, name, args, call, output):
    code, err, want = tool_output(tmp_path, args, path, output)
    got_path = python_output(call, path, tmp_path / output)
    if want is None:
        assert isinstance(got_path, type), (code, err)
        return
    assert got_path == want
    # To a file object, from a file object and from bytes: the same bytes.
    as_format = {"wav": "wav", "mkv": "mkv"}.get(name)
    to_object = call if not as_format else (
        lambda src, out: asf_demux.extract(src, out, 2 if name == "wav" else 1, format=as_format))
    with open(path, "rb") as source:
        assert python_output(to_object, source, io.BytesIO()) == want or name == "repair"
    assert python_output(to_object, path.read_bytes(), io.BytesIO()) == want


def test_summary_and_notes_are_the_tools(tmp_path, monkeypatch):
    """What repair changed, a cut and damage read past, in the tool's words."""
    monkeypatch.chdir(tmp_path)
    cut = tmp_path / "cut.wmv"
    cut.write_bytes(SAMPLE.read_bytes()[:100000])
    tool = subprocess.run([str(TOOL), "repair", "cut.wmv", "-o", "out.asf"], capture_output=True,
                          text=True)
    os.remove("out.asf")
    written = asf_demux.repair(cut, "out.asf")
    assert tool.stderr == f"asfdemux: {written.summary}\n"
    assert written.notes == [
        "partial last packet of 2867 bytes (at byte 97133) dropped",
        "Simple Index Object for stream 1 (5 entries) added", "File_Size 228443 -> 97219",
        "Data_Packets_Count 71 -> 30", "Play_Duration 7.146 s -> 4.866 s",
        "Send_Duration 4.046 s -> 1.726 s", "the Data Object's Size 227250 -> 96050",
        "Total_Data_Packets 71 -> 30"]
    assert "; ".join(written.notes) in written.summary
    assert asf_demux.repair(SAMPLE, "whole.asf").notes == []
    for call in (lambda: asf_demux.remux(cut, "cut.mkv"), lambda: asf_demux.remux(cut, io.BytesIO())):
        with pytest.raises(asf_demux.TruncatedError, match="wrote what was read before it"):
            call()
    assert (tmp_path / "cut.mkv").exists()
    damaged = CORPUS / "mediafile-full.wma"
    tool = subprocess.run([str(TOOL), "-q", "remux", str(damaged), "-o", "tool.mkv"],
                          capture_output=True, text=True)
    with pytest.warns(asf_demux.DamageWarning) as warned:
        written = asf_demux.remux(damaged, "py.mkv")
    assert tool.returncode == 3 and tool.stderr == f"asfdemux: {damaged}: {written.damage}\n"
    assert str(warned[0].message) == written.damage


def test_refusals(tmp_path):
    link = tmp_path / "link.wmv"
    link.symlink_to(SAMPLE)
    hard = tmp_path / "hard.wmv"
    os.link(SAMPLE, hard) if os.stat(SAMPLE).st_dev == os.stat(tmp_path).st_dev else hard.write_bytes(b"")
    existing = tmp_path / "existing.mkv"
    existing.write_bytes(b"keep")
    cases = [
        (lambda: asf_demux.remux(SAMPLE, SAMPLE), ValueError, "is the input"),
        (lambda: asf_demux.repair(SAMPLE, SAMPLE, force=True), ValueError, "is the input"),
        (lambda: asf_demux.remux(link, SAMPLE, force=True), ValueError, "is the input"),
        (lambda: asf_demux.extract(SAMPLE, link, 2, format="wav", force=True), ValueError,
         "is the input"),
        (lambda: asf_demux.remux(SAMPLE, existing), FileExistsError, "force=True"),
        (lambda: asf_demux.extract(SAMPLE, tmp_path / "a.mp3", 1), ValueError, "MP3"),
        (lambda: asf_demux.extract(SAMPLE, tmp_path / "a.wav", 9), ValueError, "no stream 9"),
        (lambda: asf_demux.extract(SAMPLE, tmp_path / "a.txt", 2), ValueError, "extension"),
        (lambda: asf_demux.extract(SAMPLE, io.BytesIO(), 2), ValueError, "format="),
        (lambda: asf_demux.remux(b"not asf", tmp_path / "b.mkv"), asf_demux.FormatError,
         "not an ASF stream"),
        (lambda: asf_demux.repair(b"", tmp_path / "b.asf"), asf_demux.Error, "empty"),
        (lambda: asf_demux.remux(SAMPLE, tmp_path / "no" / "dir.mkv"), ValueError,
         "No such file or directory"),
    ]
    if hard.stat().st_size:
        cases.append((lambda: asf_demux.remux(SAMPLE, hard, force=True), ValueError, "is the input"))
    for call, error, words in cases:
        with pytest.raises(error, match=words):
            call()
    assert existing.read_bytes() == b"keep"
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        ["link.wmv", "hard.wmv", "existing.mkv"])
    with pytest.raises(asf_demux.FormatError) as raised:
        asf_demux.check(b"not asf").raise_for_error()
    assert raised.value.kind == "not_asf"


def test_ctrl_c_on_a_stalled_pipe_leaves_nothing(tmp_path):
    """A remux from a FIFO that stalls after the header: SIGINT ends it with
    KeyboardInterrupt and no output, as the tool's Ctrl-C does."""
    import signal
    import sys
    import time
    fifo = tmp_path / "stalled"
    os.mkfifo(fifo)
    script = ("import asf_demux, sys\n"
              "try:\n    asf_demux.remux(sys.argv[1], sys.argv[2])\n"
              "except KeyboardInterrupt:\n    sys.exit(42)\n")
    child = subprocess.Popen([sys.executable, "-c", script, str(fifo), str(tmp_path / "out.mkv")],
                             env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    with open(fifo, "wb") as writer:
        writer.write(SAMPLE.read_bytes()[:60000])
        writer.flush()
        time.sleep(1)  # the child reads it all, then waits for more
        child.send_signal(signal.SIGINT)
        assert child.wait(timeout=10) == 42
    assert sorted(p.name for p in tmp_path.iterdir()) == ["stalled"]
