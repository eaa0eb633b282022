"""The package as a user gets it: an sdist and a wheel built offline from a
copy of the sources, the wheel installed into a fresh venv with --no-index,
and the other tests passing against that installation."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

from conftest import REPO

PACKAGE_FILES = ["setup.py", "pyproject.toml", "MANIFEST.in", "README.md", "src", "asf_demux", "tests"]


def run(*args, **kwargs):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, f"{args}:\n{result.stdout[-3000:]}\n{result.stderr[-3000:]}"
    return result.stdout


def test_wheel_installs_into_a_fresh_venv_and_passes(tmp_path):
    tree = tmp_path / "tree"
    ignore = shutil.ignore_patterns("*.so", "__pycache__", "build", "*.egg-info", "native")
    for name in ("include", "src", "inspect"):
        shutil.copytree(REPO / name, tree / name, ignore=ignore)
    (tree / "python").mkdir()
    for name in PACKAGE_FILES:
        source = REPO / "python" / name
        if source.is_dir():
            shutil.copytree(source, tree / "python" / name, ignore=ignore)
        else:
            shutil.copy2(source, tree / "python" / name)

    dist = tmp_path / "dist"
    # The sdist first, then the wheel from the unpacked sdist: the sdist must
    # carry the library's sources itself.
    run(sys.executable, "-m", "build", "--no-isolation", "--outdir", dist, tree / "python")
    wheels = list(dist.glob("asf_demux-*.whl"))
    sdists = list(dist.glob("asf-demux-*.tar.gz")) + list(dist.glob("asf_demux-*.tar.gz"))
    assert len(wheels) == 1 and len(sdists) == 1, list(dist.iterdir())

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
        "--ignore", tests / "test_wheel.py", cwd=tmp_path, env=environment)
