"""Shared paths and helpers. The repository, the asfdemux tool and the corpus
come from the environment when set (CTest sets them; the wheel test runs a
copy of these tests elsewhere), else from where this file sits in the tree."""
import json
import os
import subprocess
from pathlib import Path

import pytest

REPO = Path(os.environ.get("ASF_DEMUX_REPO", Path(__file__).resolve().parents[2]))
SAMPLE = REPO / "samples" / "sample.wmv"
CORPUS = Path(os.environ.get("ASF_DEMUX_CORPUS", REPO.parent / "shared" / "corpus" / "real"))
TOOL = Path(os.environ.get("ASFDEMUX", REPO / "build" / "dev" / "tools" / "asfdemux"))


def corpus_files():
    return sorted(p for p in CORPUS.iterdir() if p.suffix != ".md")


def media_files():
    """The sample and every corpus file, as pytest parameters named by file."""
    return [pytest.param(p, id=p.name) for p in [SAMPLE, *corpus_files()]]


def run_tool(*args):
    """Runs asfdemux: (exit code, stdout, stderr)."""
    if not TOOL.is_file():
        pytest.fail(f"asfdemux not found at {TOOL}: build it or set ASFDEMUX")
    result = subprocess.run([str(TOOL), "-q", *map(str, args)], capture_output=True)
    return result.returncode, result.stdout.decode("utf-8"), result.stderr.decode("utf-8")


def tool_json_lines(*args):
    """asfdemux's JSON Lines output and the failure it printed (or None)."""
    code, out, err = run_tool(*args)
    lines = [json.loads(line) for line in out.splitlines()]
    failure = err.strip().removeprefix("asfdemux: ") if code != 0 else None
    return lines, failure


@pytest.fixture(scope="session")
def sample_bytes():
    return SAMPLE.read_bytes()
