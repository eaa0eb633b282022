"""inspect() and media_objects(): the model equals the tool's JSON, the
dataclasses equal that JSON field by field, tags equal mutagen's, media
objects equal the tool's, and broken inputs end as the library says."""
import base64
import dataclasses
import io
import json
import math
import subprocess
import warnings
from collections import Counter

import mutagen.asf
import pytest

import asf_demux
from conftest import SAMPLE, TOOL, corpus_files, media_files, run_tool, tool_json_lines

pytestmark = pytest.mark.skipif(not asf_demux._native.has_inspect,
                                reason="built without the inspection pass")


def tool_info_json(path):
    _, out, _ = run_tool("info", "--json", path)
    return json.loads(out)


@pytest.fixture(scope="module")
def tool_runs_the_pass():
    """Whether asfdemux info and packets run the inspection pass (then its
    messages are the pass's); an older tool ran the library alone."""
    return "schema_version" in tool_info_json(SAMPLE)


def same(value, expected, where):
    """Compares a model value with its JSON form, recursively."""
    if isinstance(value, asf_demux.Blob):
        assert expected["size"] == value.size and expected["kept"] == len(value), where
        assert base64.b64decode(expected["base64"]) == value, where
    elif isinstance(value, asf_demux.Text) and isinstance(expected, dict):
        assert (expected["text"], expected["size"], expected["cut"]) == (
            str(value), value.size, value.cut), where
    elif isinstance(value, asf_demux.Attribute):
        assert (value.source, value.name, value.stream, value.language_index) == (
            expected["source"], expected["name"], expected["stream"], expected["language_index"])
        shown = expected["value"]
        assert shown["type"] == value.type, where
        if value.type == "string":
            same(value.value, shown["text"], where)
        elif value.type == "bytes":
            same(value.value, shown["bytes"], where)
        elif value.type in ("guid", "boolean"):
            assert shown[value.type] == value.value, where
        else:
            assert shown["number"] == value.value, where
    elif dataclasses.is_dataclass(value):
        assert isinstance(expected, dict), where
        for f in dataclasses.fields(value):
            if f.name.startswith("_"):
                continue
            key = {"tags": "attributes"}.get(f.name, f.name)
            assert key in expected, f"{where}.{key} missing from the JSON"
            same(getattr(value, f.name), expected[key], f"{where}.{f.name}")
    elif isinstance(value, list):
        assert isinstance(expected, list) and len(value) == len(expected), where
        for i, (a, b) in enumerate(zip(value, expected)):
            same(a, b, f"{where}[{i}]")
    elif isinstance(value, float):
        assert math.isclose(value, expected, rel_tol=1e-6), where
    else:
        assert value == expected, where


@pytest.mark.parametrize("path", media_files())
def test_model_equals_its_json_and_the_tool(path, tool_runs_the_pass):
    model = asf_demux.inspect(path, max_bytes_value=4096)  # the tool's cap
    document = json.loads(model.to_json())
    assert json.loads(model.to_json(indent=-1)) == document
    same(model, document, "model")
    # The same model from a file object, but for the input's size: known
    # beforehand from a path only.
    from_file_object = asf_demux.inspect(io.BytesIO(path.read_bytes()), max_bytes_value=4096)
    assert model.input_size == path.stat().st_size and from_file_object.input_size is None
    assert dataclasses.replace(model, input_size=None) == from_file_object
    if tool_runs_the_pass:
        assert document == tool_info_json(path)


@pytest.mark.parametrize("path", media_files())
def test_totals_and_media_objects_agree_with_payloads(path, tool_runs_the_pass):
    # Strict, both stop at the first failure; else both read past damage.
    for strict in (True, False):
        model = asf_demux.inspect(path, strict=strict)
        payloads = Counter()
        sizes = Counter()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", asf_demux.DamageWarning)
            try:
                for p in asf_demux.payloads(path, strict=strict):
                    payloads[p.stream] += 1
                    sizes[p.stream] += p.size
            except asf_demux.Error:
                pass
        for stream in model.streams:
            assert (stream.totals.payloads, stream.totals.bytes) == (
                payloads.pop(stream.number, 0), sizes.pop(stream.number, 0)), (strict, stream.number)

    # Past damage, as the tool reads by default: exit status 3 there is a
    # DamageWarning here; the tool's summaries of what it read past name the file.
    code, out, err = run_tool("packets", "--objects", "--json", path)
    lines = [json.loads(line) for line in out.splitlines()]
    failures = [line.removeprefix("asfdemux: ") for line in err.splitlines() if str(path) not in line]
    got = []
    with warnings.catch_warnings(record=True) as warned:
        warnings.simplefilter("always")
        try:
            for o in asf_demux.media_objects(path):
                got.append(o)
        except asf_demux.Error as error:
            assert not tool_runs_the_pass or (code, failures) == (1, [str(error)])
        else:
            assert not tool_runs_the_pass or (code in (0, 3) and not failures)
    damage = [w for w in warned if issubclass(w.category, asf_demux.DamageWarning)]
    assert not tool_runs_the_pass or len(damage) == (code == 3)
    assert [dict(stream=o.stream, key_frame=o.key_frame, media_object=o.media_object,
                 time_ms=o.time_ms, length=o.size, payloads=o.payloads) for o in got] == [
        {k: line[k] for k in ("stream", "key_frame", "media_object", "time_ms", "length",
                              "payloads")} for line in lines]
    assert all(len(o.data) == o.size for o in got)


def utf16_z(data, start):
    """A NUL-ended UTF-16LE string at start: (text, the index after it)."""
    end = start
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[start:end].decode("utf-16-le"), end + 2


def mutagen_value(name, attribute):
    value = attribute.value
    if name == "WM/Picture":  # type, size, MIME type, description, data
        mime, at = utf16_z(value, 5)
        description, at = utf16_z(value, at)
        return (value[0], mime, description, value[at:])
    return value.rstrip("\0") if isinstance(value, str) else value


def our_value(tag):
    if tag.type == "guid":  # mutagen gives the 16 bytes as stored
        import uuid
        return uuid.UUID(tag.value).bytes_le
    if tag.type == "string":
        return str(tag.value).rstrip("\0")
    if tag.type == "bytes":
        return bytes(tag.value)
    return tag.value


def test_tags_equal_mutagens():
    compared = 0
    for path in [SAMPLE, *corpus_files()]:
        try:
            theirs = mutagen.asf.ASF(path).tags
        except (mutagen.MutagenError, ValueError):
            continue  # mutagen cannot read it
        model = asf_demux.inspect(path, memory_budget=256 << 20)
        # A WM/Picture's bytes are decoded into model.pictures.
        ours = Counter((t.name, our_value(t)) for t in model.tags if t.name != "WM/Picture")
        ours.update(("WM/Picture", (p.picture_type, p.mime_type, str(p.description), bytes(p.data)))
                    for p in model.pictures)
        theirs = [(name, mutagen_value(name, v)) for name, v in theirs]
        theirs = [(name, value) for name, value in theirs]
        # Bytes values are whole (within the budget), not cut like text.
        assert all(t.value.complete for t in model.tags
                   if t.type == "bytes" and t.name != "WM/Picture"), path.name
        # The header-only shortcut gives the same tags.
        assert asf_demux.tags(path) == model.tag_values(), path.name
        assert ours == Counter(theirs), path.name
        compared += 1
    assert compared >= 30


def test_broken_inputs_end_as_the_library_says(sample_bytes):
    cut = asf_demux.inspect(sample_bytes[:100000])
    assert (cut.outcome.kind, cut.outcome.offset) == ("truncated", 100000)
    assert cut.streams and cut.properties.present  # what came before is kept

    data_start = sample_bytes.index(bytes.fromhex("3626b2758e66cf11a6d900aa0062ce6c"))
    broken = bytearray(sample_bytes)
    broken[data_start + 48] ^= 0xFF
    outcome = asf_demux.inspect(broken, strict=True).outcome
    check = asf_demux.check(bytes(broken))
    assert (outcome.kind, outcome.unit, outcome.function, outcome.condition, outcome.offset) == (
        "format_error", check.unit, check.function, check.condition, check.offset)
    with pytest.raises(asf_demux.FormatError) as raised:
        list(asf_demux.media_objects(broken, strict=True))
    assert raised.value.offset == check.offset

    class Fails:
        def read(self, n):
            raise KeyError("from read")
    with pytest.raises(KeyError):
        asf_demux.inspect(Fails())
    with pytest.raises(KeyError):
        list(asf_demux.media_objects(Fails()))


def test_media_object_limit(sample_bytes):
    got = []
    with pytest.raises(asf_demux.LimitError, match="limit of 10000 bytes"):
        for o in asf_demux.media_objects(sample_bytes, max_media_object=10000):
            got.append(o)
    assert got and all(o.size <= 10000 for o in got)


def test_damage_is_read_past_unless_strict(sample_bytes):
    """Byte 97133, the first of data packet 30, inverted: by default the
    media objects that do not touch it come byte for byte and the region is
    listed; strict=True ends at the first failure as check() does."""
    damaged = bytearray(sample_bytes)
    damaged[97133] ^= 0xFF
    damaged = bytes(damaged)
    model = asf_demux.inspect(damaged)
    assert model.outcome.ok and model.recovery.damaged
    region, = model.recovery.regions
    assert (region.offset, region.end, region.first_packet, region.packets) == (97133, 100333, 30, 1)
    lost = {s.stream: s for s in region.streams}
    assert sum(s.media_objects for s in lost.values()) == model.recovery.media_objects_lost == 5
    assert all(s.from_pts_ms < s.to_pts_ms for s in lost.values())
    assert json.loads(model.to_json())["recovery"]["regions"][0]["offset"] == 97133

    clean = {(o.stream, o.media_object): bytes(o.data) for o in asf_demux.media_objects(sample_bytes)}
    with pytest.warns(asf_demux.DamageWarning, match="1 damaged region"):
        read = [(o.stream, o.media_object, bytes(o.data)) for o in asf_demux.media_objects(damaged)]
    assert len(read) == len(clean) - 5
    assert all(clean[(stream, number)] == data for stream, number, data in read)
    assert {s for s, _, _ in read} == set(lost)

    check = asf_demux.check(damaged)
    strict = asf_demux.inspect(damaged, strict=True)
    assert (strict.outcome.kind, strict.outcome.offset) == ("format_error", check.offset)
    assert not strict.recovery.damaged and not asf_demux.inspect(sample_bytes).recovery.damaged
    with pytest.raises(asf_demux.FormatError) as raised:
        list(asf_demux.media_objects(damaged, strict=True))
    assert raised.value.offset == check.offset


def records_until_failure(iterator):
    """The records an iterator gives and the error that ended it (or None)."""
    got = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", asf_demux.DamageWarning)
        try:
            for record in iterator:
                got.append(record)
        except asf_demux.Error as error:
            return got, str(error)
    return got, None


@pytest.mark.parametrize("path", media_files())
def test_media_objects_are_the_tools_whatever_the_reads(path):
    """The objects are joined in the arenas of the batches that hand them
    over (a region per stream, moved to the next arena at a hand-over) and
    for the tool in the pass's own buffers: the same bytes, at every read
    size, read past damage alike; and the payloads past damage, taken from
    the objects they are joined into, hold the bytes their offsets say."""
    runs = {size: records_until_failure(asf_demux.media_objects(path, read_size=size))
            for size in (1 << 20, 65536, 4096, 997)}
    objects, failure = runs[1 << 20]
    for size, run in runs.items():
        assert run == (objects, failure), size
    if failure is None:
        for stream in sorted({o.stream for o in objects}):
            raw = subprocess.run([str(TOOL), "-q", "extract", "--format", "raw", "-s", str(stream),
                                  "-o", "-", str(path)], capture_output=True, check=False).stdout
            assert raw == b"".join(o.data for o in objects if o.stream == stream), stream
    # With the bytes being joined bounded near the largest object, little
    # room is made for the declared sizes: objects grow and move as they
    # are joined, and the run may stop at the limit, at the same object
    # whatever the reads.
    if objects:
        tight = max(o.size for o in objects) + 1
        runs = [records_until_failure(asf_demux.media_objects(path, read_size=size, max_media_object=tight))
                for size in (1 << 20, 4096, 997)]
        assert runs[1] == runs[0] and runs[2] == runs[0]
        assert runs[0][0] == objects[:len(runs[0][0])]
    data = path.read_bytes()
    for size in (1 << 20, 997):
        payloads, _ = records_until_failure(asf_demux.payloads(path, read_size=size))
        assert all(p.data == data[p.offset:p.offset + p.size] for p in payloads), size
