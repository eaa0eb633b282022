"""ASF (.asf, .wmv, .wma) files for Python: located validation, the whole
structure of a file, and its payloads read strictly forward.

Every function takes a ``source``: a path (str or os.PathLike), a bytes-like
object (bytes, bytearray, memoryview, mmap), or a binary file object with
``readinto`` or ``read`` (an open file, a pipe, ``sys.stdin.buffer``, a socket
file, an HTTP response). The input is read once, strictly forward, in buffers
of at most ``read_size`` bytes; short reads are fine and ``b""`` ends it. An
exception raised by the file object's read propagates to the caller.

The library parses with the GIL released, so several inputs parse in
parallel threads.

    >>> import asf_demux
    >>> asf_demux.check("clip.wmv")
    Check(kind='ok', offset=0, ...)
    >>> model = asf_demux.inspect("clip.wmv")
    >>> model.streams[0].codec, model.tag("Title")
    >>> for p in asf_demux.payloads(open("clip.wmv", "rb")):
    ...     print(p.stream, p.key_frame, p.media_object, p.pts_ms, len(p.data))
"""
from __future__ import annotations

import os
from dataclasses import dataclass
from typing import BinaryIO, Iterator, Union

from . import _native
from ._errors import Error, FormatError, LimitError, TruncatedError
from ._model import *  # noqa: F401,F403 (the model's dataclasses)
from ._model import Model
from ._native import MediaObject, Payload

__all__ = [
    "check", "inspect", "payloads", "media_objects", "Check", "Payload", "MediaObject",
    "Error", "FormatError", "TruncatedError", "LimitError", "Model", "library_version",
]

__version__ = _native.library_version
library_version = _native.library_version

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, BinaryIO]

_READ_SIZE = 1 << 20


@dataclass(frozen=True)
class Check:
    """What check() found. ``kind`` is "ok", "format_error" or "truncated";
    ``message`` reads like ``asfdemux check`` prints it
    ("asf_data: parse_ASF_Data_Object: Reserved == 0x0101 (at byte 5170)")."""
    kind: str
    offset: int
    message: str
    unit: str = ""
    function: str = ""
    condition: str = ""

    @property
    def ok(self) -> bool:
        return self.kind == "ok"

    def __bool__(self) -> bool:
        return self.ok

    def raise_for_error(self) -> None:
        """Raises FormatError or TruncatedError unless ok."""
        if self.kind == "format_error":
            raise FormatError(self.message, self.unit, self.function, self.condition, self.offset)
        if self.kind == "truncated":
            raise TruncatedError(self.message, self.offset)


def check(source: Source, *, read_size: int = _READ_SIZE) -> Check:
    """Runs the library's format checks over the whole input, delivering
    nothing: the fastest full validation. Returns ok, the failed check with
    its unit, function, condition and byte offset, or truncated. Raises only
    for input errors (OSError, or what the file object raised)."""
    kind, offset, message, unit, function, condition = _native.check(source, read_size)
    if kind == "ok":
        message = "ok"
    return Check(kind, offset, message, unit, function, condition)


def inspect(source: Source, *, memory_budget: int = 32 << 20, max_text_chars: int = 4096,
            keep_pictures: bool = True, unscramble: bool = True, detect_framing: bool = True,
            read_size: int = _READ_SIZE) -> Model:
    """One pass over the whole input: properties, streams with their data
    totals, tags, pictures, the object tree, indexes and more, as
    dataclasses (see asf_demux._model). A broken input is no exception here:
    ``model.outcome`` says how it ended, and what came before is kept.
    ``model.to_json()`` is the document ``asfdemux info --json`` prints.
    ``memory_budget`` bounds the bytes the model keeps."""
    return _native.inspect(source, memory_budget, max_text_chars, keep_pictures, unscramble,
                           detect_framing, read_size)


def payloads(source: Source, *, read_size: int = _READ_SIZE,
             max_payload: int = 64 << 20) -> Iterator[Payload]:
    """Every payload of the Data Object in input order, read lazily: the
    input is read as the iteration needs it, strictly forward, in bounded
    memory. Each Payload has stream, key_frame, media_object, time_ms
    (Preroll included), pts_ms (less Preroll), offset (input byte of its
    first data byte), size and data, a bytes object of its own (one copy,
    yours to keep). After the last payload before a failure (a payload cut
    by the end of the input comes with the bytes it has) the iteration
    raises FormatError, TruncatedError or what the file object raised.
    Use it in a ``with`` block (or call close()) to stop reading early."""
    return _native.payloads(source, read_size, max_payload)


def media_objects(source: Source, *, unscramble: bool = True, detect_framing: bool = True,
                  max_media_object: int = 64 << 20,
                  read_size: int = _READ_SIZE) -> Iterator[MediaObject]:
    """Every media object (a frame, an audio block) whole, in the order they
    complete, read lazily like payloads(). Audio spread streams come
    unscrambled. A media object larger than ``max_media_object`` raises
    LimitError. MediaObject adds ``payloads`` (how many were joined)."""
    return _native.media_objects(source, unscramble, detect_framing, max_media_object, read_size)
