"""The exceptions asf_demux raises for bad input."""
from __future__ import annotations

from typing import Any, Tuple


class Error(Exception):
    """Base of the errors about the input. ``offset`` is the input byte the
    error is about."""

    def __init__(self, message: str, offset: int = 0) -> None:
        super().__init__(message)
        self.message = message
        self.offset = offset

    def __reduce__(self) -> Tuple[Any, ...]:  # pickled whole (for multiprocessing)
        return (type(self), (self.message, self.offset))


class FormatError(Error):
    """The input failed a format check: ``unit``, ``function`` and
    ``condition`` name the check (e.g. "asf_data", "parse_ASF_Data_Object",
    "Reserved == 0x0101"), ``offset`` the input byte where it failed. For an
    input that is no ASF stream at all (e.g. empty) the three may be "".
    ``kind`` is what check() calls the input: "format_error", "not_asf" (it
    starts with no Header Object), "malformed" (an object's Size cannot be)
    or "empty"; every entry point names an input alike."""

    def __init__(self, message: str, unit: str = "", function: str = "", condition: str = "",
                 offset: int = 0, kind: str = "format_error") -> None:
        super().__init__(message, offset)
        self.unit = unit
        self.function = function
        self.condition = condition
        self.kind = kind

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.message, self.unit, self.function, self.condition, self.offset,
                             self.kind))


class DamageWarning(UserWarning):
    """Damage was read past (media_objects() without strict=True): the media
    objects that touch it were left out; inspect() lists every region."""


class TruncatedError(Error):
    """The input ended inside an object; ``offset`` is where it ended."""


class LimitError(Error):
    """The input needs more memory than a limit allows (a payload or media
    object larger than the cap); nothing is wrong with the format."""
