"""The inspection model as plain dataclasses: what asf_demux.inspect() returns.

Field names are those of the C++ model (asf_inspect/model.h), with the same
units: times in ms unless a name ends in ``_100ns``, sizes in bytes, bitrates
in bits per second, offsets absolute input byte positions. GUIDs are strings
("8CABDCA1-A947-11CF-8EE4-00C00C205365"), enumerations lower-case strings.
"""
from __future__ import annotations

import datetime
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Tuple, Union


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


@dataclass(frozen=True)
class DecodeProblem:
    object: str
    field: str
    offset: int
    message: str


@dataclass(frozen=True)
class ObjectNode:
    guid: str
    name: str
    offset: int
    size: int
    depth: int
    parent: int  # index in Model.objects, -1 at top level
    known: bool
    complete: bool


_EPOCH_1601 = datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc)


@dataclass(frozen=True)
class FileProperties:
    present: bool
    file_id: str
    file_size: int
    creation_date_100ns: int
    data_packets_count: int
    play_duration_100ns: int
    send_duration_100ns: int
    preroll_ms: int
    minimum_packet_size: int
    maximum_packet_size: int
    maximum_bitrate: int
    broadcast: bool
    seekable: bool
    duration_ms: int
    overall_bitrate: int
    measured_bitrate: int
    start_time_ms: Optional[int]

    @property
    def creation_date(self) -> Optional[datetime.datetime]:
        """Creation_Date as an aware UTC datetime (None when 0)."""
        if not self.creation_date_100ns:
            return None
        return _EPOCH_1601 + datetime.timedelta(microseconds=self.creation_date_100ns // 10)


@dataclass(frozen=True)
class AudioFormat:
    format_tag: int
    channels: int
    samples_per_second: int
    bytes_per_second: int
    block_alignment: int
    bits_per_sample: int
    codec_data: Blob
    waveformatex: Blob


@dataclass(frozen=True)
class VideoFormat:
    compression_id: int
    fourcc: str
    width: int
    height: int
    bits_per_pixel: int
    codec_data: Blob
    bitmapinfoheader: Blob


@dataclass(frozen=True)
class AudioSpread:
    span: int
    virtual_packet_length: int
    virtual_chunk_length: int
    silence_data_length: int


@dataclass(frozen=True)
class StreamName:
    language_index: int
    language: str
    name: Text


@dataclass(frozen=True)
class PayloadExtension:
    system: str
    name: str
    data_size: int  # 0xFFFF: variable size
    info_length: int


@dataclass(frozen=True)
class ExtendedStream:
    start_time_ms: int
    end_time_ms: int
    data_bitrate: int
    buffer_size: int
    initial_buffer_fullness: int
    alternate_data_bitrate: int
    alternate_buffer_size: int
    alternate_initial_buffer_fullness: int
    maximum_object_size: int
    reliable: bool
    seekable: bool
    no_cleanpoints: bool
    resend_live_cleanpoints: bool
    language_index: int
    average_time_per_frame_100ns: int
    names: List[StreamName]
    payload_extensions: List[PayloadExtension]
    has_stream_properties: bool


@dataclass(frozen=True)
class StreamTotals:
    """What the Data Object held for one stream."""
    payloads: int
    media_objects: int
    key_frames: int
    bytes: int
    largest_object: int
    first_time_ms: Optional[int]
    last_time_ms: Optional[int]
    first_pts_ms: Optional[int]
    last_pts_ms: Optional[int]
    measured_bitrate: int


@dataclass(frozen=True)
class Stream:
    number: int
    type: str  # "audio", "video", "command", "jfif", "degradable_jpeg", "file_transfer", ...
    type_guid: str
    error_correction_guid: str
    codec: str
    encrypted: bool
    declared_in_extended: bool
    time_offset_100ns: int
    audio: Optional[AudioFormat]
    video: Optional[VideoFormat]
    type_specific_data: Blob
    spread: Optional[AudioSpread]
    unscrambled: bool
    extended: Optional[ExtendedStream]
    language: str
    frame_rate: Optional[float]
    bitrate: Optional[int]
    totals: StreamTotals


TagValue = Union[Text, Blob, bool, int, str]


@dataclass(frozen=True)
class Attribute:
    """One tag. ``value`` is a Text for strings, a Blob for bytes, a bool, an
    int for the word/dword/qword types, a GUID string for guid."""
    source: str  # "content_description", "extended_content_description", "metadata", ...
    name: str
    type: str  # "string", "bytes", "boolean", "dword", "qword", "word", "guid"
    value: TagValue
    stream: int  # 0: the whole file
    language_index: int


@dataclass(frozen=True)
class Picture:
    source: str
    stream: int
    picture_type: int
    mime_type: str
    description: Text
    data: Blob


@dataclass(frozen=True)
class Codec:
    type: int  # 1 video, 2 audio, 0xFFFF unknown
    name: Text
    description: Text
    information: Blob


@dataclass(frozen=True)
class Marker:
    offset: int
    presentation_time_100ns: int
    entry_length: int
    send_time_ms: int
    flags: int
    description: Text


@dataclass(frozen=True)
class ScriptCommand:
    presentation_time_ms: int
    type_index: int
    type: str
    name: Text


@dataclass(frozen=True)
class MutualExclusion:
    exclusion_type: str
    type: str
    streams: List[int]


@dataclass(frozen=True)
class GroupMutualExclusion:
    exclusion_type: str
    type: str
    records: List[List[int]]


@dataclass(frozen=True)
class StreamPriority:
    stream: int
    mandatory: bool


@dataclass(frozen=True)
class BandwidthSharing:
    sharing_type: str
    type: str
    data_bitrate: int
    buffer_size: int
    streams: List[int]


@dataclass(frozen=True)
class IndexSpecifier:
    stream: int
    index_type: int


@dataclass(frozen=True)
class IndexParameters:
    object: str
    entry_time_interval: int
    specifiers: List[IndexSpecifier]


@dataclass(frozen=True)
class ErrorCorrection:
    type: str
    data: Blob


@dataclass(frozen=True)
class Protection:
    content_encryption: bool
    extended_content_encryption: bool
    digital_signature: bool
    secret_data: Blob
    protection_type: str
    key_id: str
    license_url: str
    extended_data: Blob
    signature_type: int
    signature_data: Blob

    @property
    def protected(self) -> bool:
        return self.content_encryption or self.extended_content_encryption or self.digital_signature


@dataclass(frozen=True)
class ContentBranding:
    banner_image_type: int  # 0 none, 1 bitmap, 2 JPEG, 3 GIF
    banner_image: Blob
    banner_url: str
    copyright_url: str


@dataclass(frozen=True)
class Compatibility:
    profile: int
    mode: int


@dataclass(frozen=True)
class Index:
    object: str
    offset: int
    time_interval: int
    maximum_packet_count: int
    declared_entries: int
    entries: int
    declared_blocks: int
    blocks: int
    specifiers: List[IndexSpecifier]


@dataclass(frozen=True)
class TimelineSeries:
    stream: int
    bytes: List[int]
    key_frame_ms: List[int]


@dataclass(frozen=True)
class Timeline:
    bin_ms: int
    streams: List[TimelineSeries]
    packets_per_bin: int
    packet_fill: List[float]


@dataclass(frozen=True)
class LostMedia:
    """What a damaged region cost one stream: media objects dropped whole (or
    missing from the numbering), and the time not read, from the last sound
    media object before the region to the first after it (less Preroll;
    None when there is none on that side)."""
    stream: int
    media_objects: int
    from_pts_ms: Optional[int]
    to_pts_ms: Optional[int]


@dataclass(frozen=True)
class DamagedRegion:
    """Input bytes [offset, end) not read as sound data packets (or a header
    object set aside: packets is 0 then), read past."""
    offset: int
    end: int
    first_packet: int
    packets: int
    failed_at: int
    reason: str
    streams: List[LostMedia]


@dataclass(frozen=True)
class Mend:
    """A known muxer deviation read as players read it."""
    offset: int
    packet: int
    message: str


@dataclass(frozen=True)
class Recovery:
    """Damage read past and deviations mended (empty with strict=True).
    At most 1000 regions and 1000 mends are listed; the rest are counted."""
    regions: List[DamagedRegion]
    regions_not_listed: int
    packets_lost: int
    media_objects_lost: int
    mends: List[Mend]
    mends_not_listed: int

    @property
    def damaged(self) -> bool:
        return bool(self.regions) or self.regions_not_listed > 0


@dataclass(frozen=True)
class Outcome:
    """How the input ended: kind is "ok", "truncated", "format_error",
    "not_asf", "malformed", "empty", "input_error" or "stopped".
    ``header_only``: a header-only read stopped at ``offset``, where the Data
    Object's packets start (the data was not read)."""
    kind: str
    offset: int
    message: str
    unit: str
    function: str
    condition: str
    header_only: bool = False

    @property
    def ok(self) -> bool:
        return self.kind == "ok"


@dataclass(frozen=True, repr=False)
class Model:
    """Everything one pass over the input found. Pickles (to_json() then
    renders the document it was pickled with)."""
    input_bytes: int
    framing: str
    properties: FileProperties
    streams: List[Stream]
    tags: List[Attribute]
    pictures: List[Picture]
    codecs: List[Codec]
    markers: List[Marker]
    marker_name: str
    script_command_types: List[str]
    script_commands: List[ScriptCommand]
    languages: List[str]
    mutual_exclusions: List[MutualExclusion]
    group_mutual_exclusions: List[GroupMutualExclusion]
    stream_priorities: List[StreamPriority]
    bandwidth_sharing: List[BandwidthSharing]
    index_parameters: List[IndexParameters]
    error_correction: Optional[ErrorCorrection]
    protection: Protection
    branding: Optional[ContentBranding]
    compatibility: Optional[Compatibility]
    padding_bytes: int
    indexes: List[Index]
    objects: List[ObjectNode]
    objects_not_listed: int
    timeline: Timeline
    problems: List[DecodeProblem]
    memory_used: int
    budget_exhausted: bool
    records_not_kept: int  # records met but left out to stay within the budget
    recovery: Recovery
    outcome: Outcome
    _native: Any = field(repr=False, compare=False, default=None)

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

    def stream(self, number: int) -> Optional[Stream]:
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
