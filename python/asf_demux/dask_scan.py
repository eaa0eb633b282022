"""A scan of an archive on a Dask cluster (Debian python3-dask and
python3-distributed): a bag of paths mapped over asf_demux.scan_line, the
same function ``asfdemux scan`` and asf_demux.scan() run per file, written
as one JSON Lines file per partition.

    from distributed import Client
    from asf_demux import dask_scan
    client = Client("tcp://scheduler:8786")
    paths = list(asf_demux.walk("/archive"))        # on shared storage, the same path everywhere
    dask_scan.write_jsonl(paths, "/archive-catalog/part-*.jsonl", files_per_task=200,
                          client=client, retries=2)

Each task reads its files read-only and writes only its own partition's
file (under a temporary name, renamed when whole): a task run again after a
worker is lost writes the same lines again, so retries are safe and a
re-run replaces partitions wholesale. docs/scale.md says more.
"""
from __future__ import annotations

import os
from typing import Iterable, List, Optional, Sequence

from ._scan import PathArg, scan_line

__all__ = ["scan_bag", "write_jsonl"]


def _scan_lines(paths: Iterable[str], header_only: bool) -> List[str]:
    return [scan_line(p, header_only) for p in paths]


def scan_bag(paths: Sequence[PathArg], files_per_task: int = 100, header_only: bool = False):
    """A dask.bag of JSON lines (str), one per path, ``files_per_task``
    paths per partition (one task each)."""
    import dask.bag as db

    paths = [os.fsdecode(p) for p in paths]
    partitions = max(1, -(-len(paths) // max(1, files_per_task)))
    bag = db.from_sequence(paths, npartitions=partitions)
    return bag.map_partitions(_scan_lines, header_only)


def _write_partition(lines: List[str], pattern: str, number: int) -> str:
    name = pattern.replace("*", "%05d" % number)
    temporary = name + ".part"
    with open(temporary, "w", encoding="utf-8", errors="surrogateescape") as out:
        for line in lines:
            out.write(line + "\n")
    os.replace(temporary, name)  # a partition appears whole or not at all
    return name


def write_jsonl(paths: Sequence[PathArg], pattern: str, files_per_task: int = 100,
                header_only: bool = False, client=None, retries: int = 2) -> List[str]:
    """Scans ``paths`` on the cluster and writes partition N's records to
    ``pattern`` with ``*`` replaced by N (five digits). Returns the file
    names. With ``client`` the tasks go to that cluster, else to dask's
    default scheduler; a failed task is tried again ``retries`` times."""
    import dask

    if pattern.count("*") != 1:
        raise ValueError("pattern needs one '*' for the partition number")
    bag = scan_bag(paths, files_per_task, header_only)
    parts = bag.to_delayed()
    writes = [dask.delayed(_write_partition)(part, pattern, i) for i, part in enumerate(parts)]
    if client is not None:
        return client.gather(client.compute(writes, retries=retries))
    return list(dask.compute(*writes))
