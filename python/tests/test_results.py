"""Honest results: what is cut off says so, every entry point names an input
alike, records and models pickle, and the header alone is read at once."""
import copy
import io
import pickle
import struct

import pytest

import asf_demux
from conftest import CORPUS, SAMPLE, media_files, tool_json_lines

ITERATORS = {"payloads": asf_demux.payloads, "media_objects": asf_demux.media_objects}


@pytest.mark.parametrize("entry", ITERATORS)
@pytest.mark.parametrize("cut", [5000, 60000, 100000, 228000])
def test_a_cut_off_record_says_so(entry, cut, sample_bytes, tmp_path):
    """Records the cut may have shortened are complete=False and a prefix of
    the whole one; all others equal the whole file's."""
    whole = {(r.stream, r.media_object, r.offset): r for r in ITERATORS[entry](sample_bytes)}
    got = []
    with pytest.raises(asf_demux.TruncatedError):
        for r in ITERATORS[entry](sample_bytes[:cut]):
            got.append(r)
    for r in got:
        full = whole[(r.stream, r.media_object, r.offset)]
        if r.complete:
            assert r == full
        else:
            assert r.size <= full.size and bytes(full.data).startswith(bytes(r.data))
    shortened = [r for r in got if r.size < whole[(r.stream, r.media_object, r.offset)].size]
    assert all(not r.complete for r in shortened)
    if entry == "media_objects":
        # The size its payload headers declare, whatever the reads.
        assert all(r.declared_size == whole[(r.stream, r.media_object, r.offset)].size for r in got)
        assert all(r.declared_size == r.size for r in whole.values())
        assert [r.declared_size for r in got] == [
            r.declared_size for r in first(ITERATORS[entry](sample_bytes[:cut], read_size=333), len(got))]
        # The tool says the same of the objects the cut left open, and nothing more of the others.
        (tmp_path / "cut.wmv").write_bytes(sample_bytes[:cut])
        lines, _ = tool_json_lines("packets", "--objects", "--json", tmp_path / "cut.wmv")
        assert [(line["length"], line.get("complete", True), line.get("declared_size", line["length"]))
                for line in lines] == [(r.size, r.complete, r.declared_size) for r in got]
    if cut == 60000:
        assert shortened  # object 25: 7970 of its 12581 bytes
        if entry == "media_objects":
            assert (shortened[-1].media_object, shortened[-1].size, shortened[-1].declared_size) == (
                25, 7970, 12581)
    assert all(r.complete for r in ITERATORS[entry](sample_bytes))


def malformed(data):
    broken = bytearray(data)
    broken[16:24] = struct.pack("<Q", 10)  # the Header Object's Size
    return bytes(broken)


INPUTS = {
    "elf": (lambda d: open("/bin/ls", "rb").read(4096), "not_asf"),
    "png": (lambda d: b"\x89PNG\r\n\x1a\n" + bytes(200), "not_asf"),
    "mp3": (lambda d: b"ID3\x04\x00\x00\x00\x00\x00\x00" + b"\xff\xfb\x90\x64" * 100, "not_asf"),
    "short-foreign": (lambda d: b"RIFF", "not_asf"),
    "empty": (lambda d: b"", "empty"),
}


@pytest.mark.parametrize("make, kind", INPUTS.values(), ids=INPUTS.keys())
def test_every_entry_point_names_an_input_alike(make, kind, sample_bytes):
    data = make(sample_bytes)
    check = asf_demux.check(data)
    assert check.kind == kind
    assert asf_demux.inspect(data).outcome.kind == kind
    assert asf_demux.inspect(data, header_only=True).outcome.kind == kind
    for entry in ITERATORS.values():
        for source in (data, io.BytesIO(data)):
            with pytest.raises(asf_demux.FormatError) as raised:
                list(entry(source))
            assert (raised.value.kind, str(raised.value)) == (kind, check.message)
    with pytest.raises(asf_demux.FormatError) as raised:
        check.raise_for_error()
    assert raised.value.kind == kind


def first(records, n=50):
    """Up to n records, before what ended the input."""
    got = []
    try:
        for record in records:
            got.append(record)
    except asf_demux.Error:
        pass
    return got[:n]


@pytest.mark.parametrize("path", media_files()[:12])
def test_models_records_and_errors_pickle(path):
    model = asf_demux.inspect(path)
    for copied in (pickle.loads(pickle.dumps(model)), copy.deepcopy(model)):
        assert copied == model
        assert copied.to_json() == model.to_json() and copied.to_json(-1) == model.to_json(-1)
    assert len(repr(model)) < 400
    records = first(asf_demux.payloads(path.read_bytes())) + first(asf_demux.media_objects(path))
    for record in records:
        for copied in (pickle.loads(pickle.dumps(record)), copy.deepcopy(record)):
            assert copied == record and type(copied.data) is type(record.data)
    error = asf_demux.FormatError("m", "u", "f", "c", 7, "not_asf")
    again = pickle.loads(pickle.dumps(error))
    assert (again.message, again.unit, again.offset, again.kind) == ("m", "u", 7, "not_asf")
    assert pickle.loads(pickle.dumps(asf_demux.TruncatedError("t", 9))).offset == 9


def test_records_come_only_from_the_iterators():
    for record_type in (asf_demux.Payload, asf_demux.MediaObject):
        with pytest.raises(TypeError):
            record_type()


def test_read_size_zero_is_the_smallest(sample_bytes):
    for entry in ITERATORS.values():
        assert list(entry(SAMPLE, read_size=0)) == list(entry(SAMPLE))
    assert asf_demux.check(SAMPLE, read_size=0).ok
    assert asf_demux.inspect(SAMPLE, read_size=0) == asf_demux.inspect(SAMPLE)


def test_pictures_and_long_bytes_values():
    model = asf_demux.inspect(CORPUS / "fatesuite-wma_with_id3_apic_trimmed.wma", max_text_chars=4)
    id3 = model.tag("ID3")
    assert id3.complete and len(id3) == 18432  # max_text_chars is for text
    assert model.tag("Title").cut
    with_picture = asf_demux.inspect(CORPUS / "jaudiotagger-test1.wma")
    assert with_picture.tag("WM/Picture") == with_picture.pictures[0].data
    assert len(with_picture.pictures[0].data) == 14507


class CountingReads(io.RawIOBase):
    def __init__(self, data):
        self.data, self.position = data, 0

    def readable(self):
        return True

    def readinto(self, buffer):
        n = min(len(buffer), len(self.data) - self.position)
        buffer[:n] = self.data[self.position:self.position + n]
        self.position += n
        return n


@pytest.mark.parametrize("path", media_files())
def test_header_only_gives_the_header_and_stops(path):
    data = path.read_bytes()
    whole = asf_demux.inspect(data)
    source = CountingReads(data)
    header = asf_demux.inspect(source, header_only=True)
    if not header.outcome.header_only:  # no Data Object, or the header is broken
        assert header.outcome.kind == whole.outcome.kind
        return
    assert header.outcome.kind == "ok"
    assert source.position <= header.outcome.offset + (64 << 10)  # the framing probe
    assert header.tags == whole.tags and header.pictures == whole.pictures
    assert header.properties == whole.properties or whole.properties.start_time_ms is not None
    assert [s.codec for s in header.streams] == [s.codec for s in whole.streams]
    assert '"header_only": true' in header.to_json()


@pytest.mark.parametrize("entry", ITERATORS)
def test_stream_filter(entry, sample_bytes):
    every = list(ITERATORS[entry](sample_bytes))
    for streams in ({1}, [2], (1, 2), range(3, 10)):
        expected = [r for r in every if r.stream in streams]
        for source in (SAMPLE, sample_bytes, io.BytesIO(sample_bytes)):
            assert list(ITERATORS[entry](source, streams=streams)) == expected
    with pytest.raises(ValueError):
        ITERATORS[entry](SAMPLE, streams=[128])
