"""The package as a user gets it: an sdist and a wheel built offline from a
copy of the sources, the wheel installed into a fresh venv with --no-index,
and the other tests passing against that installation."""
import os
import shutil
import subprocess
import sys
import zipfile
import email.parser
from pathlib import Path

from conftest import REPO

PACKAGE_FILES = ["setup.py", "pyproject.toml", "MANIFEST.in", "README.md", "LICENSE", "src",
                 "asf_demux", "tests"]
# C API names by the Python version that added them: none may be newer than
# the package's Requires-Python.
NEWER_API = {(3, 10): ["Py_NewRef", "Py_XNewRef", "Py_Is(", "Py_IsNone", "Py_IsTrue", "Py_IsFalse",
                       "PyModule_AddObjectRef", "Py_TPFLAGS_DISALLOW_INSTANTIATION",
                       "Py_TPFLAGS_IMMUTABLETYPE", "PyIter_Send", "PyType_GetSlot"],
             (3, 11): ["PyType_GetModuleByDef", "Py_Version", "PyFrame_GetLasti",
                       "PyType_GetName", "PyType_GetQualName"],
             (3, 12): ["PyErr_GetRaisedException", "PyErr_SetRaisedException", "Py_TPFLAGS_MANAGED_DICT"]}


def run(*args, **kwargs):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, f"{args}:\n{result.stdout[-3000:]}\n{result.stderr[-3000:]}"
    return result.stdout


def test_wheel_installs_into_a_fresh_venv_and_passes(tmp_path):
    tree = tmp_path / "tree"
    ignore = shutil.ignore_patterns("*.so", "__pycache__", "build", "*.egg-info", "native")
    for name in ("include", "src", "inspect", "write"):
        shutil.copytree(REPO / name, tree / name, ignore=ignore)
    (tree / "python").mkdir()
    for name in PACKAGE_FILES:
        source = REPO / "python" / name
        if source.is_dir():
            shutil.copytree(source, tree / "python" / name, ignore=ignore)
        else:
            shutil.copy2(source, tree / "python" / name)

    before = sorted(p.relative_to(tree) for p in tree.rglob("*"))
    dist = tmp_path / "dist"
    # The sdist first, then the wheel from the unpacked sdist: the sdist must
    # carry the library's sources itself.
    run(sys.executable, "-m", "build", "--no-isolation", "--outdir", dist, tree / "python")
    wheels = list(dist.glob("asf_demux-*.whl"))
    sdists = list(dist.glob("asf-demux-*.tar.gz")) + list(dist.glob("asf_demux-*.tar.gz"))
    assert len(wheels) == 1 and len(sdists) == 1, list(dist.iterdir())
    # The build wrote nothing into the tree but setuptools' own egg-info.
    after = sorted(p.relative_to(tree) for p in tree.rglob("*") if ".egg-info" not in str(p))
    assert after == before
    check_wheel(wheels[0], tmp_path / "unpacked")

    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    environment["ASF_DEMUX_REPO"] = str(REPO)
    environment["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"  # no index is asked anything
    venv = tmp_path / "venv"
    # System site packages for pytest, mutagen and PyAV from Debian; the
    # package itself comes only from the wheel.
    run(sys.executable, "-m", "venv", "--system-site-packages", venv)
    python = venv / "bin" / "python"
    run(python, "-m", "pip", "install", "--no-index", "--no-deps", "--no-cache-dir",
        wheels[0], env=environment)
    where = run(python, "-c", "import asf_demux; print(asf_demux.__file__)", cwd=tmp_path,
                env=environment)
    assert where.startswith(str(venv)), where

    tests = tmp_path / "tests"
    shutil.copytree(Path(__file__).parent, tests, ignore=shutil.ignore_patterns("__pycache__"))
    run(python, "-B", "-m", "pytest", "-q", "-p", "no:cacheprovider", tests,
        "--ignore", tests / "test_wheel.py", "--ignore", tests / "test_typing.py",
        cwd=tmp_path, env=environment)
    summary = run(python, "-m", "asf_demux", REPO / "samples" / "sample.wmv", cwd=tmp_path,
                  env=environment)
    assert summary.startswith(f"{REPO / 'samples' / 'sample.wmv'}: ok\n") and "WMV2" in summary


def check_wheel(wheel, unpacked):
    """Its metadata, its licence and a stripped module."""
    with zipfile.ZipFile(wheel) as archive:
        archive.extractall(unpacked)
    info = next(unpacked.glob("asf_demux-*.dist-info"))
    assert (info / "LICENSE").read_text() == (REPO / "LICENSE").read_text()
    metadata = email.parser.Parser().parsestr((info / "METADATA").read_text())
    assert metadata["Name"] == "asf-demux" and metadata["License"] == "MIT"
    assert "License :: OSI Approved :: MIT License" in metadata.get_all("Classifier")
    assert metadata["Summary"] and "asf_demux for Python" in metadata.get_payload()
    minimum = tuple(int(n) for n in metadata["Requires-Python"].removeprefix(">=").split("."))
    sources = "\n".join(p.read_text() for p in (REPO / "python" / "src").iterdir())
    too_new = [name for version, names in NEWER_API.items() if version > minimum
               for name in names if name in sources]
    assert not too_new, f"needs a newer Python than Requires-Python {minimum}"
    module = next(unpacked.glob("asf_demux/_native*.so"))
    sections = run("readelf", "-S", "-W", module)
    assert ".debug_info" not in sections and ".symtab" not in sections
    assert module.stat().st_size < 8 << 20
