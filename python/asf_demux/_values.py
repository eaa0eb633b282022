"""What the generated dataclasses of _model.py are made of beside their fields:
the Blob and Text values, and the methods of some records (mixed in by name,
``<Record>Methods``)."""
from __future__ import annotations

import datetime
from typing import Any, Dict, Generic, List, Optional, Protocol, Tuple, TypeVar, Union


class Blob(bytes):
    """Bytes kept from the file: the first bytes within the memory budget.
    ``size`` is the true length in the file."""

    size: int

    def __new__(cls, data: bytes, size: int) -> "Blob":
        self = super().__new__(cls, data)
        self.size = size
        return self

    @property
    def complete(self) -> bool:
        return len(self) == self.size

    def __reduce__(self) -> Tuple[Any, ...]:
        return (Blob, (bytes(self), self.size))


class Text(str):
    """A text value. ``size`` is the value's length in the file (bytes of its
    UTF-16 form); ``cut`` says the text holds only its start."""

    size: int
    cut: bool

    def __new__(cls, text: str, size: int, cut: bool) -> "Text":
        self = super().__new__(cls, text)
        self.size = size
        self.cut = cut
        return self

    def __reduce__(self) -> Tuple[Any, ...]:
        return (Text, (str(self), self.size, self.cut))


TagValue = Union[Text, Blob, bool, int, str]

_EPOCH_1601 = datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc)


class FilePropertiesMethods:
    creation_date_100ns: int

    @property
    def creation_date(self) -> Optional[datetime.datetime]:
        """Creation_Date as an aware UTC datetime (None when 0)."""
        if not self.creation_date_100ns:
            return None
        return _EPOCH_1601 + datetime.timedelta(microseconds=self.creation_date_100ns // 10)


class ProtectionMethods:
    content_encryption: bool
    extended_content_encryption: bool
    digital_signature: bool

    @property
    def protected(self) -> bool:
        return self.content_encryption or self.extended_content_encryption or self.digital_signature


class RecoveryMethods:
    regions: List[Any]
    regions_not_listed: int

    @property
    def damaged(self) -> bool:
        return bool(self.regions) or self.regions_not_listed > 0


class OutcomeMethods:
    kind: str

    @property
    def ok(self) -> bool:
        return self.kind == "ok"


class _StreamFields(Protocol):
    @property
    def number(self) -> int: ...
    @property
    def type(self) -> str: ...
    @property
    def codec(self) -> str: ...


StreamT = TypeVar("StreamT", bound=_StreamFields)


# The records' fields these methods use (the records themselves are in
# _model.py, which imports this file: Model is ModelMethods[Stream]).
class ModelMethods(Generic[StreamT]):
    input_bytes: int
    properties: Any
    streams: List[StreamT]
    tags: List[Any]
    pictures: List[Any]
    objects: List[Any]
    problems: List[Any]
    outcome: Any
    _native: Any

    def __repr__(self) -> str:
        streams = ", ".join(f"{s.number}: {s.type} {s.codec}".rstrip() for s in self.streams)
        return (f"Model(outcome={self.outcome.kind!r}, input_bytes={self.input_bytes}, "
                f"duration_ms={self.properties.duration_ms}, streams=[{streams}], "
                f"tags={len(self.tags)}, pictures={len(self.pictures)}, "
                f"objects={len(self.objects)}, problems={len(self.problems)})")

    def to_json(self, indent: int = 2) -> str:
        """The same JSON document as ``asfdemux info --json`` (indent < 0:
        one line)."""
        text: str = self._native.to_json(indent)
        return text

    def stream(self, number: int) -> Optional[StreamT]:
        """The stream with this number, or None."""
        return next((s for s in self.streams if s.number == number), None)

    def tag(self, name: str, default: Optional[TagValue] = None) -> Optional[TagValue]:
        """The first tag of that name (e.g. "Title", "WM/AlbumTitle"); for
        "WM/Picture", the first picture's bytes."""
        values = self.tag_values().get(name)
        return values[0] if values else default

    def tag_values(self) -> Dict[str, List[TagValue]]:
        """Every tag's values by name, in file order; "WM/Picture" gives the
        pictures' bytes (their other fields are in ``pictures``)."""
        values: Dict[str, List[TagValue]] = {}
        pictures = iter(self.pictures)
        for t in self.tags:
            value = t.value
            if t.name == "WM/Picture":
                picture = next(pictures, None)
                if picture is not None:
                    value = picture.data
            values.setdefault(t.name, []).append(value)
        return values
