"""asf_demux.scan() and the Dask recipe give the records `asfdemux scan`
writes, file for file."""
import json
import os
import pickle
import signal
import subprocess

import pytest

import asf_demux
from conftest import CORPUS, SAMPLE, TOOL


def cli_records(*args):
    result = subprocess.run([str(TOOL), "scan", "-q", *map(str, args)], capture_output=True)
    records = [json.loads(line) for line in result.stdout.decode().splitlines()]
    return {r["path"]: r for r in records}


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    """The corpus and cuts of the sample, and entries a walk must skip."""
    root = tmp_path_factory.mktemp("tree")
    data = SAMPLE.read_bytes()
    (root / "cuts").mkdir()
    for size in (0, 100, len(data) // 2, len(data)):
        (root / "cuts" / f"sample-{size}.wmv").write_bytes(data[:size])
    os.symlink(CORPUS, root / "corpus-link")   # a link to a directory: skipped
    os.symlink("gone.wmv", root / "cuts" / "dangling.wmv")
    os.mkfifo(root / "cuts" / "pipe")
    return root


@pytest.mark.parametrize("header_only", [False, True], ids=["whole", "header_only"])
def test_records_equal_the_command_line(tree, header_only):
    flag = ["--header-only"] if header_only else []
    expected = cli_records(*flag, CORPUS, tree)
    skipped = []
    got = {}
    for record in asf_demux.scan([CORPUS, tree], jobs=3, header_only=header_only,
                                 on_skip=lambda path, reason: skipped.append((path, reason))):
        assert record["path"] not in got
        got[record["path"]] = record
    assert got == expected
    assert len(got) == len(list(CORPUS.iterdir())) + 5
    assert sorted(os.path.basename(p) for p, _ in skipped) == ["corpus-link", "pipe"]
    assert pickle.loads(pickle.dumps(list(got.values()))) == list(got.values())
    assert got[str(tree / "cuts" / "dangling.wmv")]["outcome"]["kind"] == "input_error"


def test_scan_file_and_line():
    record = asf_demux.scan_file(SAMPLE)
    assert record["outcome"] == {"kind": "ok", "message": "ok", "offset": SAMPLE.stat().st_size}
    assert [s["codec"] for s in record["streams"]] == ["Windows Media Video 8", "WMA v2"]
    assert record["tags"]["title"] == "asf_demux sample"
    assert json.loads(asf_demux.scan_line(str(SAMPLE))) == record
    assert asf_demux.scan_file(SAMPLE, header_only=True)["outcome"]["kind"] == "header_ok"


def test_dask_local_cluster_gives_the_command_line_records(tmp_path):
    """Two worker processes on loopback, one partition per few files; each
    partition's JSON Lines file holds the records the command line gives."""
    from asf_demux import dask_scan

    paths = list(asf_demux.walk(CORPUS))
    expected = cli_records(CORPUS)

    def too_long(signum, frame):
        raise TimeoutError("the local cluster took over 60 s")
    previous = signal.signal(signal.SIGALRM, too_long)
    signal.alarm(60)  # a cluster that hangs fails the test instead of the CI run
    try:
        got = run_on_local_cluster(dask_scan, paths, tmp_path)
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)
    assert got == expected
    assert not list(tmp_path.glob("*.part"))


def run_on_local_cluster(dask_scan, paths, tmp_path):
    import distributed
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  silence_logs=40) as cluster, \
            distributed.Client(cluster, timeout=30) as client:
        names = dask_scan.write_jsonl(paths, str(tmp_path / "part-*.jsonl"), files_per_task=8,
                                      client=client)
        workers = set(client.run(os.getpid).values())
    assert len(workers) == 2
    assert len(names) == -(-len(paths) // 8)
    got = {}
    for name in names:
        for line in open(name, encoding="utf-8"):
            record = json.loads(line)
            got[record["path"]] = record
    return got
