"""The type stubs as a user's type checker sees them: Debian's mypy, strict,
over the installed package and over code that uses it; stubtest holds the
stubs of the compiled module to what it really has."""
import os
import pkgutil
import subprocess
import sys
import textwrap

import asf_demux

PACKAGE_ROOT = os.path.dirname(os.path.dirname(asf_demux.__file__))
ENV = {**os.environ, "MYPYPATH": PACKAGE_ROOT, "PYTHONPATH": PACKAGE_ROOT}
USE = textwrap.dedent("""
    from typing import Dict, List, Optional
    import asf_demux

    model: asf_demux.Model = asf_demux.inspect("clip.wmv", header_only=True)
    title = model.tag("Title")
    tags: Dict[str, List[asf_demux.TagValue]] = asf_demux.tags("clip.wmv")
    for p in asf_demux.payloads(open("clip.wmv", "rb"), read_size=4096):
        view: memoryview = p.data
        whole: bool = p.complete
    for o in asf_demux.media_objects(b"..."):
        data: memoryview = o.data
        count: int = o.payloads
        declared: Optional[int] = o.declared_size
    verdict: bool = asf_demux.check("clip.wmv").ok
    stream = model.stream(1)
    codec: str = stream.codec if stream else ""
    written: asf_demux.Written = asf_demux.remux("clip.wmv", "clip.mkv", force=True)
    notes: List[str] = asf_demux.repair(open("clip.wmv", "rb"), open("fixed.asf", "wb")).notes
    audio: asf_demux.Written = asf_demux.extract(b"...", "audio.wav", 2, format="wav")
""")
WRONG = USE + ("asf_demux.payloads('clip.wmv', read_size='big')\nx: str = model.outcome.offset\n"
               "if stream:\n    y: str = stream.number\n"
               "asf_demux.extract('clip.wmv', 'a.wav', stream='2')\n")


def mypy(*args, cwd):
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                           "--cache-dir", os.devnull, *args], capture_output=True, text=True,
                          cwd=cwd, env=ENV, timeout=120)


def test_stubs_check_strictly(tmp_path):
    (tmp_path / "use.py").write_text(USE)
    (tmp_path / "wrong.py").write_text(WRONG)
    # Every module but the Dask recipe, whose dependency has no types.
    modules = ["asf_demux"] + [m.name for m in pkgutil.iter_modules(asf_demux.__path__, "asf_demux.")
                               if m.name != "asf_demux.dask_scan"]
    for args in ([a for m in modules for a in ("-m", m)], ["use.py"]):
        result = mypy(*args, cwd=tmp_path)
        assert result.returncode == 0, result.stdout
    wrong = mypy("wrong.py", cwd=tmp_path)
    assert wrong.returncode == 1
    assert "read_size" in wrong.stdout
    # model.outcome.offset, and Model.stream()'s Stream.number
    assert wrong.stdout.count('"int", variable has type "str"') == 2, wrong.stdout
    assert '"extract" has incompatible type "str"' in wrong.stdout


def test_stubs_match_the_compiled_module(tmp_path):
    # pybind11's classes have their own metaclass and a generic __init__.
    allow = tmp_path / "allow.txt"
    allow.write_text("asf_demux._native.(InputBlock|RecordBytes|NativeModel|RecordIterator)(.__init__)?\n")
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", "asf_demux._native",
                             "--allowlist", allow], capture_output=True, text=True,
                            cwd=tmp_path, timeout=120,
                            env=ENV)
    assert result.returncode == 0, result.stdout
