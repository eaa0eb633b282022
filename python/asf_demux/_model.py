"""The inspection model as plain dataclasses: what asf_demux.inspect() returns.

Written by asf_inspect_model_files from the field tables of asf_inspect/model.h:
do not edit. Field names are those of the C++ model, with the same units:
times in ms unless a name ends in ``_100ns``, sizes in bytes, bitrates in bits
per second, offsets absolute input byte positions. GUIDs are strings
("8CABDCA1-A947-11CF-8EE4-00C00C205365"), enumerations lower-case strings.
Blob, Text and the records' methods are in _values.py.
"""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, List, Optional

from . import _values
from ._values import Blob as Blob, TagValue as TagValue, Text as Text


@dataclass(frozen=True)
class DecodeProblem:
    object: str
    field: str
    # Input byte of the field.
    offset: int
    message: str
    # Not a fault of the file: the rest of a body was not kept, to stay within the memory budget, so
    # it was not decoded. The others make check and the page say the file is damaged.
    budget: bool


@dataclass(frozen=True)
class ObjectNode:
    guid: str
    # The object's name, or "Unknown".
    name: str
    offset: int
    size: int
    # 0 top level, 1 in the Header Object, 2 in a Header Extension.
    depth: int
    # Index in objects; -1 at top level.
    parent: int
    known: bool
    # false when the input ended inside it.
    complete: bool


@dataclass(frozen=True)
class FileProperties(_values.FilePropertiesMethods):
    present: bool
    file_id: str
    # null for a broadcast (undefined there). Here 0 for a broadcast.
    file_size: int
    # Since 1601-01-01 UTC; null for a broadcast. Here 0 for a broadcast.
    creation_date_100ns: int
    # null for a broadcast. Here 0 for a broadcast.
    data_packets_count: int
    # Includes the Preroll; null for a broadcast. Here 0 for a broadcast.
    play_duration_100ns: int
    # null for a broadcast. Here 0 for a broadcast.
    send_duration_100ns: int
    preroll_ms: int
    minimum_packet_size: int
    maximum_packet_size: int
    maximum_bitrate: int
    broadcast: bool
    seekable: bool
    # Play_Duration less Preroll; null for a broadcast. Here 0 for a broadcast.
    duration_ms: int
    # File_Size x 8 over the duration; 0 when the duration is 0, null for a broadcast. Here 0 for a
    # broadcast.
    overall_bitrate: int
    # Payload bytes x 8 over the measured span.
    measured_bitrate: int
    # First presentation time less Preroll; negative when the data starts before the Preroll.
    start_time_ms: Optional[int]


@dataclass(frozen=True)
class AudioFormat:
    format_tag: int
    channels: int
    samples_per_second: int
    bytes_per_second: int
    block_alignment: int
    bits_per_sample: int
    codec_data: Blob
    # The whole Type-Specific Data.
    waveformatex: Blob


@dataclass(frozen=True)
class VideoFormat:
    compression_id: int
    fourcc: str
    width: int
    height: int
    bits_per_pixel: int
    codec_data: Blob
    # The Format Data: the 40-byte header and the codec data.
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
    # "Timecode", "Sample Duration", ... or empty.
    name: str
    # 65535: variable size.
    data_size: int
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
    # Raw, Preroll included.
    first_time_ms: Optional[int]
    last_time_ms: Optional[int]
    # Less Preroll.
    first_pts_ms: Optional[int]
    last_pts_ms: Optional[int]
    measured_bitrate: int
    # Video: media objects per second over their presentation times (what players show); null for
    # other streams and with fewer than two timed objects.
    frame_rate: Optional[float]
    # MPEG audio whose WAVEFORMATEX declares no byte rate: the bitrate of the frame its first
    # payload starts with.
    frame_header_bitrate: Optional[int]


@dataclass(frozen=True)
class ImageSize:
    width: int
    height: int


@dataclass(frozen=True)
class Stream:
    number: int
    type: str
    type_guid: str
    error_correction_guid: str
    # A common name ("WMA v2"), or empty.
    codec: str
    # The Stream Properties' encrypted-content flag.
    encrypted: bool
    # Its Stream Properties Object sits inside an Extended Stream Properties Object.
    declared_in_extended: bool
    time_offset_100ns: int
    audio: Optional[AudioFormat]
    video: Optional[VideoFormat]
    # For the types other than audio and video.
    type_specific_data: Blob
    # JFIF and degradable JPEG streams: the image size their Type-Specific Data gives.
    image: Optional[ImageSize]
    # Audio spread error correction.
    spread: Optional[AudioSpread]
    # Media objects were given out in their real order.
    unscrambled: bool
    # The Extended Stream Properties Object.
    extended: Optional[ExtendedStream]
    # From the Language List, via Extended Stream Properties.
    language: str
    # Declared by Average_Time_Per_Frame; video and image streams only (null for audio and command
    # streams, where it is a packet rate). The rate the timestamps give is totals.frame_rate.
    frame_rate: Optional[float]
    # Stream Bitrate Properties.
    bitrate: Optional[int]
    # What the Data Object held for the stream.
    totals: StreamTotals


@dataclass(frozen=True)
class Attribute:
    """One tag. ``value`` is a Text for strings, a Blob for bytes, a bool, an int for the
    word/dword/qword types, a GUID string for guid; ``type`` names the type."""

    source: str
    # "Title", "WM/AlbumTitle", ...
    name: str
    # 0: the whole file.
    stream: int
    # Into languages (Metadata Library only).
    language_index: int
    type: str
    value: TagValue


@dataclass(frozen=True)
class Picture:
    source: str
    stream: int
    # ID3v2 APIC picture type: 3 is the front cover.
    picture_type: int
    mime_type: str
    description: Text
    data: Blob


@dataclass(frozen=True)
class Id3Frame:
    # TIT2, TPE1, APIC...
    id: str
    text: Text


@dataclass(frozen=True)
class Codec:
    # 1 video, 2 audio, 65535 unknown.
    type: int
    name: Text
    description: Text
    information: Blob


@dataclass(frozen=True)
class Marker:
    # Bytes into the Data Object's packets.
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
    # From script_command_types; empty when the index is out of range.
    type: str
    name: Text


@dataclass(frozen=True)
class MutualExclusion:
    exclusion_type: str
    # "language", "bitrate", "unknown" or another known name.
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
    # "exclusive", "partial" or "unknown".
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
    # ms, or media objects for the media object and timecode ones.
    entry_time_interval: int
    specifiers: List[IndexSpecifier]


@dataclass(frozen=True)
class ErrorCorrection:
    type: str
    data: Blob


@dataclass(frozen=True)
class Protection(_values.ProtectionMethods):
    content_encryption: bool
    extended_content_encryption: bool
    digital_signature: bool
    secret_data: Blob
    # "DRM".
    protection_type: str
    key_id: str
    license_url: str
    extended_data: Blob
    signature_type: int
    signature_data: Blob


@dataclass(frozen=True)
class ContentBranding:
    # 0 none, 1 bitmap, 2 JPEG, 3 GIF.
    banner_image_type: int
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
    # Simple Index: 100 ns; Index: ms; Media Object Index: objects; Timecode Index: 0.
    time_interval: int
    maximum_packet_count: int
    # The Simple Index's count, or the first block's.
    declared_entries: int
    # Entries lying whole in the object.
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
    """What a damaged region cost one stream: media objects dropped whole (or missing from the
    numbering), and the time not read, from the last sound media object before the region to the
    first after it (less Preroll; None when there is none on that side)."""

    stream: int
    # Media objects dropped whole or missing from the numbering.
    media_objects: int
    # Presentation time (less Preroll) of the last sound media object before the region.
    from_pts_ms: Optional[int]
    # The same of the first sound media object after it.
    to_pts_ms: Optional[int]


@dataclass(frozen=True)
class DamagedRegion:
    """Input bytes [offset, end) not read as sound data packets (or a header object set aside:
    packets is 0 then), read past."""

    # First input byte not read as a sound packet (or of the header object set aside).
    offset: int
    # Input byte just past the region: where reading went on.
    end: int
    # Data packet number (by the fixed packet size) of its first byte.
    first_packet: int
    # Data packets it covers; 0 for damage outside the Data Object.
    packets: int
    # The input byte the failure was found at.
    failed_at: int
    # The failed check, in words, with its byte.
    reason: str
    streams: List[LostMedia]


@dataclass(frozen=True)
class Mend:
    """A known muxer deviation read as players read it."""

    # The byte that deviates.
    offset: int
    packet: int
    message: str


@dataclass(frozen=True)
class Recovery(_values.RecoveryMethods):
    """Damage read past and deviations mended (empty with strict=True). At most 1000 regions and
    1000 mends are listed; the rest are counted."""

    # Damaged regions in input order, at most 1000.
    regions: List[DamagedRegion]
    regions_not_listed: int
    packets_lost: int
    media_objects_lost: int
    # Packets read as players read them, at most 1000.
    mends: List[Mend]
    mends_not_listed: int


@dataclass(frozen=True)
class Outcome(_values.OutcomeMethods):
    """How the input ended: kind is "ok", "truncated", "format_error", "not_asf", "malformed",
    "empty", "input_error" or "stopped". ``header_only``: a header-only read stopped at ``offset``,
    where the Data Object's packets start (the data was not read)."""

    kind: str
    # The input byte the outcome is about.
    offset: int
    # One line in words, with the byte offset.
    message: str
    # format_error: the library's source unit.
    unit: str
    # format_error: the library's function.
    function: str
    # format_error: the condition that failed.
    condition: str
    # A header-only read (info --header-only) stopped at offset, where the Data Object's packets
    # start.
    header_only: bool
    # not_asf: what the input looks like by its first bytes ("MP3 (ID3v2 tag)", "RIFF/WAV",
    # "Matroska/WebM", "MP4/QuickTime", "Ogg", "FLAC", "JPEG", "PNG"...); "" when unknown or for
    # other kinds.
    looks_like: str


@dataclass(frozen=True, repr=False)
class Model(_values.ModelMethods[Stream]):
    """Everything one pass over the input found. Pickles (to_json() then renders the document it was
    pickled with)."""

    # Bytes read, after framing removal.
    input_bytes: int
    # The input's whole size when known before reading (a file on disk), whatever part of it the
    # pass read; null for a pipe.
    input_size: Optional[int]
    # Chunk framing removed from the input, if any.
    framing: str
    # How the input ended.
    outcome: Outcome
    # The File Properties Object, with derived values.
    properties: FileProperties
    # In order of first mention (Stream Properties, Extended Stream Properties, Stream Bitrate
    # Properties).
    streams: List[Stream]
    # Tags of every tag object, in file order.
    tags: List[Attribute]
    # WM/Picture values, decoded.
    pictures: List[Picture]
    # The frames of an ID3v2 tag stored as an attribute named ID3: text frames with their text,
    # others described.
    id3: List[Id3Frame]
    # The XMP packet (UTF-8 XML) of an XMP object, capped for display; its size is the object's body
    # size.
    xmp: Optional[Text]
    # The Codec List Object's entries.
    codecs: List[Codec]
    marker_name: str
    markers: List[Marker]
    script_command_types: List[str]
    script_commands: List[ScriptCommand]
    # The Language List, RFC 1766 tags ("en-us").
    languages: List[str]
    # Bitrate and Advanced Mutual Exclusion Objects.
    mutual_exclusions: List[MutualExclusion]
    group_mutual_exclusions: List[GroupMutualExclusion]
    stream_priorities: List[StreamPriority]
    bandwidth_sharing: List[BandwidthSharing]
    # Index Parameters, Media Object Index Parameters and Timecode Index Parameters Objects.
    index_parameters: List[IndexParameters]
    # The Error Correction Object.
    error_correction: Optional[ErrorCorrection]
    # Content Encryption, Extended Content Encryption and Digital Signature Objects.
    protection: Protection
    # The Content Branding Object.
    branding: Optional[ContentBranding]
    # The Compatibility Object.
    compatibility: Optional[Compatibility]
    # Bodies of every Padding Object.
    padding_bytes: int
    # Simple Index, Index, Media Object Index and Timecode Index Objects.
    indexes: List[Index]
    # The object tree in input order, at most a fixed number of entries.
    objects: List[ObjectNode]
    objects_not_listed: int
    timeline: Timeline
    # Decode problems: an inner length or field that does not fit its object.
    problems: List[DecodeProblem]
    # Damage read past and known muxer deviations mended (both empty with --strict). Media objects
    # that touch a damaged region are left out whole.
    recovery: Recovery
    # Bytes charged to the memory budget.
    memory_used: int
    # Some value was cut or left out to stay within the budget.
    budget_exhausted: bool
    # Records met but left out to stay within the budget.
    records_not_kept: int
    _native: Any = field(repr=False, compare=False, default=None)
