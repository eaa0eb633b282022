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

import itertools
import os
from dataclasses import dataclass
from typing import BinaryIO, Dict, Generic, Iterable, Iterator, List, Optional, TypeVar, Union

from . import _native
from ._errors import DamageWarning, Error, FormatError, LimitError, TruncatedError
from ._model import *  # noqa: F401,F403 (the model's dataclasses)
from ._model import Model, TagValue
from ._native import MediaObject, Payload
from ._scan import scan, scan_file, scan_line, walk
from ._write import Written, extract, remux, repair

__all__ = [
    "check", "inspect", "tags", "payloads", "media_objects", "Check", "Payload", "MediaObject", "Records",
    "Error", "FormatError", "TruncatedError", "LimitError", "DamageWarning", "Model",
    "library_version",
    "scan", "scan_file", "scan_line", "walk",
    "remux", "extract", "repair", "Written",
]

__version__ = _native.library_version
library_version = _native.library_version

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, BinaryIO]

_READ_SIZE = 1 << 20

R = TypeVar("R", Payload, MediaObject)


class Records(Generic[R]):
    """A lazy iterator over payloads or media objects. ``for`` loops run at
    C speed: iter() gives a chain over the batches the reading thread hands
    over (one per input buffer). close(), or leaving a ``with`` block, stops
    reading; so does dropping the iterator."""

    __slots__ = ("_native", "_records")

    def __init__(self, native: _native.RecordIterator) -> None:
        self._native = native
        self._records: Iterator[R] = itertools.chain.from_iterable(iter(native.next_batch, None))

    def __iter__(self) -> Iterator[R]:
        return self._records

    def __next__(self) -> R:
        return next(self._records)

    def close(self) -> None:
        self._native.close()

    def __enter__(self) -> "Records[R]":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()


@dataclass(frozen=True)
class Check:
    """What check() found. ``kind`` is "ok", "truncated", "format_error" (a
    check of the library failed: unit, function, condition), "not_asf",
    "malformed" or "empty"; ``message`` is what ``asfdemux check`` prints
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
        if self.kind == "truncated":
            raise TruncatedError(self.message, self.offset)
        if self.kind != "ok":
            raise FormatError(self.message, self.unit, self.function, self.condition, self.offset,
                              self.kind)


def _record(*fields: object) -> Union[Payload, MediaObject]:
    """A Payload or MediaObject from its pickled fields."""
    return _native._record(*fields)


def check(source: Source, *, read_size: int = _READ_SIZE) -> Check:
    """Validates the whole input as ``asfdemux check`` does (the inspection
    pass, keeping nothing): ok, the failed check with its unit, function,
    condition and byte offset, truncated, or what else is wrong. Raises only
    for input errors (OSError, or what the file object raised)."""
    return Check(*_native.check(source, read_size))


def inspect(source: Source, *, memory_budget: int = 32 << 20, max_text_chars: int = 4096,
            keep_pictures: bool = True, unscramble: bool = True, detect_framing: bool = True,
            read_size: int = _READ_SIZE, header_only: bool = False,
            max_bytes_value: Optional[int] = None, strict: bool = False) -> Model:
    """One pass over the whole input: properties, streams with their data
    totals, tags, pictures, the object tree, indexes and more, as
    dataclasses (see asf_demux._model). A broken input is no exception here:
    ``model.outcome`` says how it ended, and what came before is kept.
    ``model.to_json()`` is the document ``asfdemux info --json`` prints.
    ``memory_budget`` bounds the bytes the model keeps; ``max_text_chars``
    a text value, ``max_bytes_value`` a bytes value (None: whole, within the
    budget); a Text's ``cut``, a Blob's ``size`` say what was left out.

    ``header_only=True`` stops where the Data Object starts: properties,
    streams, tags and pictures in the time of reading the header, whatever
    the file's size (``model.outcome.header_only`` says so; the totals,
    timeline and indexes are then empty).

    Damage is read past as players read it, as ``asfdemux info`` does: a
    data packet that fails a check is skipped and reading goes on at the
    next sound one; ``model.recovery`` lists every damaged region (bytes,
    packets, per stream the media objects and time lost) and every muxer
    deviation mended. ``strict=True`` ends the pass at the first failure."""
    return _native.inspect(source, memory_budget, max_text_chars, keep_pictures, unscramble,
                           detect_framing, read_size, header_only,
                           (1 << 64) - 1 if max_bytes_value is None else max_bytes_value, strict)


def tags(source: Source, *, keep_pictures: bool = True) -> Dict[str, List[TagValue]]:
    """Every tag's values by name, read from the header alone (as
    ``inspect(source, header_only=True).tag_values()``): {"Title":
    [Text("...")], "WM/Picture": [Blob(b"...")], ...}. A broken or foreign
    input gives what its header held, {} for a file that is no ASF."""
    values: Dict[str, List[TagValue]] = _native.tags(source, keep_pictures)
    return values


def payloads(source: Source, *, read_size: int = _READ_SIZE, max_payload: int = 64 << 20,
             streams: Optional[Iterable[int]] = None, strict: bool = False) -> Records[Payload]:
    """Every payload of the Data Object in input order (of the stream
    numbers in ``streams`` alone, when given: the others are passed over
    without touching their bytes), read lazily: the
    input is read as the iteration needs it, strictly forward, in bounded
    memory. Each Payload has stream, key_frame, media_object, time_ms
    (Preroll included), pts_ms (less Preroll), offset (input byte of its
    first data byte), size and data.

    ``data`` is a read-only memoryview. Damage is read past as in
    media_objects(): the payloads of media objects that touch it are left
    out, every other one comes as from the undamaged file, and the
    iteration ends with a DamageWarning that says what was lost; a saved
    HTTP streaming capture ($H/$D chunks) is read without its framing. The
    bytes are then copied from the media object they are joined into (into
    a shared buffer, as media_objects() gives them), and ``max_payload``
    also bounds the media objects being joined.

    ``strict=True`` runs the library alone, which is faster: ``data`` is then
    a view of the input buffer that carried the payload, no copy made (a
    payload that straddles two reads is the one exception). It stays valid
    as long as you hold it, and holding it keeps that whole buffer
    (``read_size`` bytes) alive, so take ``bytes(p.data)`` to keep many
    payloads. For a bytes-like source the views are slices of that object
    itself. Its errors are the library's own checks (check() and inspect()
    also name malformed objects and missing data packets), and it reads
    plain ASF only.

    After the last payload before a failure (a payload cut by the end of
    the input comes with the bytes it has) the iteration raises
    FormatError, TruncatedError or what the file object raised. Use it in a
    ``with`` block (or call close()) to stop reading early."""
    return Records(_native.payloads(source, read_size, max_payload, streams, strict))


def media_objects(source: Source, *, unscramble: bool = True, detect_framing: bool = True,
                  max_media_object: int = 64 << 20, read_size: int = _READ_SIZE,
                  streams: Optional[Iterable[int]] = None,
                  strict: bool = False) -> Records[MediaObject]:
    """Every media object (a frame, an audio block) whole, in the order they
    complete, read lazily like payloads(). Audio spread streams come
    unscrambled. A media object larger than ``max_media_object`` raises
    LimitError. MediaObject adds ``payloads`` (how many were joined) and
    ``declared_size`` (the Media_Object_Size its payload headers give, None
    where they give none). ``streams`` as in payloads(): other streams'
    objects are not assembled.

    ``data`` is a read-only memoryview of the bytes the object was joined
    into: objects are joined into shared buffers of about 1 MiB, and Python
    gets views of them, no further copy. ``bytes(o.data)``, ``len``,
    slicing, comparing with bytes, hashing, writing to a file and pickling
    work as on bytes. A view holds its whole buffer: take ``bytes(o.data)``
    to keep many objects apart from the others. A buffer is filled again
    only once no view (nor slice of one) holds it.

    An object the input ended inside (cut or broken) says
    ``complete=False``; ``declared_size`` then tells what it should hold.

    Damage is read past as in inspect(): the media objects that touch it are
    left out whole, every other one comes as from the undamaged file, and
    the iteration ends with a DamageWarning that says what was lost (turn it
    into an error with the warnings filter). ``strict=True`` raises at the
    first failure instead."""
    return Records(_native.media_objects(source, unscramble, detect_framing, max_media_object,
                                         read_size, streams, strict))
