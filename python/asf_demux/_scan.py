"""asf_demux.scan(): the records of ``asfdemux scan``, for Python.

Each record is made by the same C++ code as the command line's, from the
same pass, so a record here equals the JSON line ``asfdemux scan`` writes for
the file (``json.loads`` of it): plain dicts, lists, strings and numbers,
which pickle and go to other processes as they are. The walk follows the
same rules: directories depth first, symbolic links to files followed and
those to directories not, FIFOs, devices and sockets skipped unless named.
"""
from __future__ import annotations

import json
import os
import stat
from concurrent.futures import FIRST_COMPLETED, ThreadPoolExecutor, wait
from typing import Any, Callable, Dict, Iterable, Iterator, Optional, Union

from . import _native

PathArg = Union[str, bytes, "os.PathLike[str]"]
Record = Dict[str, Any]

_QUEUED_PER_JOB = 4  # files in flight per job: the walk runs ahead no further


def scan_line(path: PathArg, header_only: bool = False) -> str:
    """One file's record as the JSON line ``asfdemux scan`` writes (no newline)."""
    return _native.scan_line(os.fsencode(path), header_only)


def scan_file(path: PathArg, header_only: bool = False) -> Record:
    """One file's record (never raises for a bad or unreadable file: its
    ``outcome`` says). The function a distributed scan maps over paths."""
    record: Record = json.loads(scan_line(path, header_only))
    return record


def _skipped_kind(mode: int) -> str:
    if stat.S_ISFIFO(mode):
        return "a FIFO"
    if stat.S_ISCHR(mode):
        return "a character device"
    if stat.S_ISBLK(mode):
        return "a block device"
    if stat.S_ISSOCK(mode):
        return "a socket"
    return "not a regular file"


def walk(paths: Union[PathArg, Iterable[PathArg]],
         on_skip: Optional[Callable[[str, str], None]] = None) -> Iterator[str]:
    """The files a scan of ``paths`` reads, lazily (a directory of 100,000
    files is never listed whole). ``on_skip(path, reason)`` hears of what is
    left out (FIFOs and devices in directories, links to directories,
    unreadable directories)."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    skip = on_skip or (lambda path, reason: None)
    for named in paths:
        named = os.fsdecode(named)
        if os.path.isdir(named):
            yield from _walk_directory(named, skip)
        else:
            yield named  # missing, unreadable, a FIFO named: its record says


def _walk_directory(root: str, skip: Callable[[str, str], None]) -> Iterator[str]:
    stack = []  # (directory, its open listing), depth first

    def enter(path: str) -> None:
        try:
            stack.append((path, os.scandir(path)))
        except OSError as e:
            skip(path, e.strerror or str(e))

    enter(root)
    while stack:
        directory, listing = stack[-1]
        try:
            entry = next(listing, None)
        except OSError as e:
            skip(directory, e.strerror or str(e))
            entry = None
        if entry is None:
            stack.pop()[1].close()
            continue
        path = entry.path
        try:
            mode = entry.stat(follow_symlinks=False).st_mode
        except OSError:
            yield path  # vanished meanwhile: its record says so
            continue
        if stat.S_ISDIR(mode):
            enter(path)
            continue
        if stat.S_ISLNK(mode):
            try:
                mode = os.stat(path).st_mode
            except OSError:
                yield path  # dangling, or a loop of links
                continue
            if stat.S_ISDIR(mode):
                skip(path, "a symbolic link to a directory")
                continue
        if not stat.S_ISREG(mode):
            skip(path, _skipped_kind(mode) + " (name it to read it)")
            continue
        yield path


def scan(paths: Union[PathArg, Iterable[PathArg]], jobs: Optional[int] = None,
         header_only: bool = False,
         on_skip: Optional[Callable[[str, str], None]] = None) -> Iterator[Record]:
    """The record of every file under ``paths`` (files and directories,
    walked as ``asfdemux scan`` walks them), in the order files finish,
    read by ``jobs`` threads at once (default: the cores; the pass runs with
    the GIL released). ``header_only`` reads only each file's header."""
    jobs = jobs or os.cpu_count() or 1
    files = walk(paths, on_skip)
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        running = set()
        for path in files:
            running.add(pool.submit(scan_file, path, header_only))
            if len(running) >= jobs * _QUEUED_PER_JOB:
                done, running = wait(running, return_when=FIRST_COMPLETED)
                for future in done:
                    yield future.result()
        while running:
            done, running = wait(running, return_when=FIRST_COMPLETED)
            for future in done:
                yield future.result()
