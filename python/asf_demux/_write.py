"""remux(), extract() and repair(): the write layer of ``asfdemux remux``,
``extract`` and ``repair``, with its refusals, to a path or a binary file
object."""
from __future__ import annotations

import os
import shutil
import tempfile
import warnings
from dataclasses import dataclass, field
from typing import IO, TYPE_CHECKING, List, Optional, Tuple, Union

from . import _native
from ._errors import DamageWarning, Error, FormatError, TruncatedError

if TYPE_CHECKING:
    from . import Source

Output = Union[str, "os.PathLike[str]", IO[bytes]]


@dataclass(frozen=True)
class Written:
    """What a write made: ``path`` (None for a file object), ``notes``
    (what the output lacks, or every fix repair made, in the tool's words)
    and ``summary`` (the tool's "wrote ..." line, which lists repair's fixes). ``damage`` says what was
    read past, "" when nothing was (a DamageWarning says it too)."""
    path: Optional[str]
    summary: str
    notes: List[str] = field(default_factory=list)
    damage: str = ""


def _raise(failure: str, message: str, outcome: Tuple[str, int, str, str, str]) -> None:
    kind, offset, unit, function, condition = outcome
    if failure == "input":
        if kind == "truncated":
            raise TruncatedError(message, offset)
        if kind in ("format_error", "not_asf", "malformed", "empty"):
            raise FormatError(message, unit, function, condition, offset, kind)
        raise Error(message, offset)  # nothing the output could hold, or repair's own check
    if failure == "interrupted":
        raise KeyboardInterrupt(message)
    if message.endswith("(use --force to overwrite)"):
        raise FileExistsError(message.replace("--force", "force=True"))
    if failure == "usage":
        raise ValueError(message)
    raise OSError(message)


def _run(kind: str, source: object, output: Output, force: bool, stream: int, format: str,
         read_size: int, strict: bool) -> Written:
    if isinstance(output, (str, os.PathLike)):
        return _to_path(kind, source, output, force, stream, format, read_size, strict)
    if not hasattr(output, "write"):
        raise TypeError("output must be a path or a binary file object with write()")
    if kind == "extract" and not format:
        raise ValueError("extract() to a file object needs format= (wav, mp3, mkv, mka or raw)")
    # Matroska and repair patch sizes and counts once the data is known, and
    # repair reads its result back: the bytes are written to a file of our
    # own first, then copied to the file object in blocks.
    with tempfile.TemporaryDirectory(prefix="asf_demux-") as directory:
        extension = {"remux": "mkv", "repair": "asf"}.get(kind, format)
        path = os.path.join(directory, "output." + extension)
        try:
            written = _to_path(kind, source, path, True, stream, format, read_size, strict)
        except TruncatedError:  # written up to the cut all the same
            with open(path, "rb") as result:
                shutil.copyfileobj(result, output, 1 << 20)
            raise
        with open(path, "rb") as result:
            shutil.copyfileobj(result, output, 1 << 20)
    summary = written.summary.replace("wrote " + path, "wrote the file object", 1)
    return Written(None, summary, written.notes, written.damage)


def _to_path(kind: str, source: object, output: "Union[str, os.PathLike[str]]", force: bool,
             stream: int, format: str, read_size: int, strict: bool) -> Written:
    _, done, error, failure, lines, cut, damage, path, outcome = _native.write(
        kind, source, output, force, stream, format, read_size, strict)
    if not done:
        _raise(failure, error, outcome)
    notes = [text for text, detail in lines if not detail]
    summary = next((text for text, detail in reversed(lines) if detail), "")
    if cut:
        raise TruncatedError(cut, outcome[1])
    if damage:
        warnings.warn(damage, DamageWarning, stacklevel=3)
    return Written(path, summary, notes, damage)


def remux(source: "Source", output: Output, *, force: bool = False, strict: bool = False,
          read_size: int = 1 << 20) -> Written:
    """Every audio and video stream into Matroska, as ``asfdemux remux``
    writes it (the same bytes). Refusals as the tool's: an output that is the
    input (also through a link) raises ValueError, an existing one
    FileExistsError unless ``force``; an input with no stream Matroska can
    hold raises Error; a broken input FormatError. An input cut short is
    written up to the cut, then TruncatedError says so; damage read past
    gives a DamageWarning. Nothing is left behind on a failure."""
    return _run("remux", source, output, force, 0, "", read_size, strict)


def extract(source: "Source", output: Output, stream: int, *, format: str = "",
            force: bool = False, strict: bool = False, read_size: int = 1 << 20) -> Written:
    """One stream into a file that plays, as ``asfdemux extract -s STREAM``:
    the format from ``format`` (wav, mp3, mkv, mka, raw) or the output's
    extension; a file object needs ``format``. Raw output to a path writes
    the codec data beside it (PATH.codec). Refusals and errors as remux()."""
    return _run("extract", source, output, force, stream, format, read_size, strict)


def repair(source: "Source", output: Output, *, force: bool = False,
           read_size: int = 1 << 20) -> Written:
    """A cut download or live capture made whole, as ``asfdemux repair``
    (the same bytes): ``notes`` names every field changed (old -> new) and
    is empty when nothing needed fixing. Damaged packets are left out when
    the source can be read twice (a path or bytes); a file object is read
    once and its damage raises Error (the packet that fails). The result must pass the
    library's checks before it is kept; refusals as remux()."""
    return _run("repair", source, output, force, 0, "", read_size, False)
