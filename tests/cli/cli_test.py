#!/usr/bin/env python3
"""End-to-end tests of the asfdemux tool; one case per CTest test.

    cli_test.py --tool T --payload-dump D --sample S --golden G CASE
    cli_test.py ... --update info_golden    rewrites the golden files
    cli_test.py ... --update help_golden    rewrites golden/help/*.txt
"""
import argparse
import json
import os
import random
import struct
import subprocess
import sys
import tempfile
import threading
import uuid

ARGS = None
DATA_OBJECT_GUID = bytes.fromhex("3626b2758e66cf11a6d900aa0062ce6c")
HEADER_OBJECT_GUID = bytes.fromhex("3026b2758e66cf11a6d900aa0062ce6c")
HEADER_EXTENSION_GUID = bytes.fromhex("b503bf5f2ea9cf118ee300c00c205365")
FILE_PROPERTIES_GUID = bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365")
CODEC_LIST_GUID = bytes.fromhex("4052d1861d31d011a3a400a0c90348f6")
EXTENDED_CONTENT_DESCRIPTION_GUID = bytes.fromhex("40a4d0d207e3d21197f000a0c95ea850")
BITRATE_MUTUAL_EXCLUSION_GUID = bytes.fromhex("dc29e2d6da35d111903400a0c90349be")
MUTEX_BITRATE_GUID = bytes.fromhex("012ae2d6da35d111903400a0c90349be")
CONTAINER_NAMES = {HEADER_OBJECT_GUID: "ASF_Header_Object",
                   HEADER_EXTENSION_GUID: "ASF_Header_Extension_Object",
                   DATA_OBJECT_GUID: "ASF_Data_Object"}


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def tool(*args, stdin=None, input_bytes=None, cwd=None):
    """Runs asfdemux; returns (exit code, stdout text, stderr text)."""
    result = subprocess.run([ARGS.tool, *args], stdin=stdin, input=input_bytes,
                            capture_output=True, cwd=cwd)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def expect_run(args, code, stdout=None, stderr=None, **kwargs):
    got_code, out, err = tool(*args, **kwargs)
    where = "asfdemux " + " ".join(args)
    expect(code is None or got_code == code, f"{where}: exit {got_code}, expected {code}\nstderr: {err}")
    if stdout is not None:
        expect(out == stdout, f"{where}: stdout\n{out}\nexpected\n{stdout}")
    if stderr is not None:
        expect(err == stderr, f"{where}: stderr\n{err}\nexpected\n{stderr}")
    return out


def sample_bytes():
    with open(ARGS.sample, "rb") as f:
        return f.read()


def write(directory, name, data):
    path = os.path.join(directory, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def guid_text(stored):
    return str(uuid.UUID(bytes_le=bytes(stored[:16]))).upper()


def asf_object(guid, body):
    return guid + struct.pack("<Q", 24 + len(body)) + body


def objects_in(data, start, end, depth=0):
    """(guid, offset, size, depth) of every object from start to end, the
    children of the Header Object and the Header Extension Object included."""
    found = []
    offset = start
    while offset + 24 <= end:
        guid = data[offset:offset + 16]
        size = struct.unpack_from("<Q", data, offset + 16)[0]
        found.append((guid, offset, size, depth))
        if guid == HEADER_OBJECT_GUID:
            found += objects_in(data, offset + 30, offset + size, depth + 1)
        elif guid == HEADER_EXTENSION_GUID:
            found += objects_in(data, offset + 46, offset + size, depth + 1)
        offset += size
    return found


def with_header_children(data, extra=(), drop=()):
    """The file with `extra` objects added at the end of its Header Object and
    the children whose GUID is in `drop` left out; the Header Object's Size and
    count and the File Properties' File_Size follow."""
    header_size = struct.unpack_from("<Q", data, 16)[0]
    children = [data[o:o + size] for guid, o, size, depth in objects_in(data, 30, header_size)
                if depth == 0 and guid not in drop]
    children += list(extra)
    body = b"".join(children)
    rest = data[header_size:]
    header = (HEADER_OBJECT_GUID + struct.pack("<QI", 30 + len(body), len(children)) +
              data[28:30] + body)
    out = bytearray(header + rest)
    for guid, o, size, depth in objects_in(out, 30, len(header)):
        if guid == FILE_PROPERTIES_GUID:
            struct.pack_into("<Q", out, o + 24 + 16, len(out))
    return bytes(out)


def run_measured(args, input_bytes=None, stdin_path=None, discard_stdout=False):
    """Runs asfdemux with stdout to a file (or to /dev/null); returns (exit
    code, stdout text, stderr text, peak RSS in KiB). `input_bytes` go through a pipe. The peak
    is measured by /usr/bin/time: a child forked from this (large) process
    would count pages of ours in its own maximum."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as rss:
        stdin = subprocess.PIPE if input_bytes is not None else (
            open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL)
        # Under AddressSanitizer freed blocks wait in a quarantine (256 MB by
        # default) that would count as the tool's own memory.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"),
                                                     "quarantine_size_mb=8"]))
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss.name, ARGS.tool, *args],
                                   stdin=stdin, stdout=subprocess.DEVNULL if discard_stdout else out,
                                   stderr=err, env=env)
        if input_bytes is not None:
            def feed():
                try:
                    process.stdin.write(input_bytes)
                except BrokenPipeError:
                    pass
                process.stdin.close()
            writer = threading.Thread(target=feed)
            writer.start()
        code = process.wait()
        if input_bytes is not None:
            writer.join()
        elif stdin_path:
            stdin.close()
        out.seek(0)
        err.seek(0)
        lines = rss.read().split()
        expect(lines and lines[-1].isdigit(), f"no peak RSS from /usr/bin/time: {lines}")
        return code, out.read().decode(), err.read().decode(), int(lines[-1])


def expect_classified(where, data, code, message, piped=False, tmp=None):
    """check prints `message` and exits with `code`; info ends with it and
    info --json carries it; each within the peak-memory limit."""
    path = None
    if not piped:
        path = write(tmp, "input.bin", data)
    for args in (["check"], ["info"], ["info", "--json"]):
        got, out, err, rss = (run_measured([*args, "-"], input_bytes=data) if piped
                              else run_measured([*args, path]))
        run = f"{where}: asfdemux {' '.join(args)}"
        expect(got == code, f"{run}: exit {got}, expected {code}\nstdout: {out[-300:]}\nstderr: {err}")
        expect(rss < ARGS.rss_limit_mib * 1024, f"{run}: peak RSS {rss} KiB")
        # "ok, with N decode problems" (then one line each): a clean read
        # whose objects hold broken values.
        damaged = message.startswith("ok, with ")
        verdict = message.split("\n")[0]
        if args == ["check"]:
            expect(out == message + "\n", f"{run}: {out!r}, expected {message!r}")
        elif args == ["info"]:
            heading = "Verdict" if damaged else "Error"
            expect(out.endswith(f"{heading}\n  {verdict}\n") if code else "Error\n" not in out,
                   f"{run}: ends\n{out[-500:]}")
            text = out
        else:
            document = json.loads(out)
            expect(document["outcome"]["message"] == ("ok" if damaged else message),
                   f"{run}: outcome {document['outcome']}")
    return text


def ffprobe_json(path, *entries):
    result = subprocess.run(["ffprobe", "-v", "error", *entries, "-of", "json", path],
                            capture_output=True, check=True)
    return json.loads(result.stdout)


def case_info_golden(tmp):
    """info, text and JSON, on the sample: the golden files, whether the
    input is the file, a pipe, or cut into tiny buffers."""
    for name, extra in (("sample.info.txt", []), ("sample.info.json", ["--json"])):
        golden_path = os.path.join(ARGS.golden, name)
        out = expect_run(["info", *extra, ARGS.sample], 0)
        if ARGS.update:
            with open(golden_path, "w") as f:
                f.write(out)
        with open(golden_path) as f:
            golden = f.read()
        expect(out == golden, f"info {extra} differs from {golden_path}:\n{out}")
        with open(ARGS.sample, "rb") as f:
            expect_run(["info", *extra, "-"], 0, stdout=golden, stdin=f)
        expect_run(["info", *extra, "--read-size", "1", ARGS.sample], 0, stdout=golden)
    document = json.loads(out)
    expect(document["outcome"]["kind"] == "ok", "JSON outcome is not ok")
    expect([s["type"] for s in document["streams"]] == ["video", "audio"], "streams")


def case_check(tmp):
    """check: ok on the sample; each broken input gives its exit code and the
    exact failure; info still reports the part read, the failure last."""
    expect_run(["check", ARGS.sample], 0, stdout="ok\n")
    data = sample_bytes()
    data_object = data.find(DATA_OBJECT_GUID)
    expect(data_object > 0, "no Data Object in the sample")

    def patched(offset, value):
        b = bytearray(data)
        b[offset] = value
        return bytes(b)

    cases = [
        ("data_reserved.wmv", patched(data_object + 48, 0x00),
         "asf_data: parse_ASF_Data_Object: Reserved == 0x0101 (at byte 1133)"),
        ("header_reserved.wmv", patched(29, 0x03),
         "asf_header: parse_ASF_Header_Object: "
         "BYTE_get(asf_demux_state, &position_in_object) == 0x02 (at byte 30)"),
        ("not_asf.txt", b"This is plain text, not an ASF stream.\n" * 4,
         "not an ASF stream: the input starts with GUID 73696854-6920-2073-706C-61696E207465, "
         "not a Header Object (at byte 0)"),
        ("empty.wmv", b"", "empty: the input holds no bytes"),
    ]
    for name, content, message in cases:
        path = write(tmp, name, content)
        expect_run(["check", path], 1, stdout=message + "\n")
        out = expect_run(["info", "--strict", path], 1)
        expect(out.endswith("Error\n  " + message + "\n"), f"info {name} ends\n{out}")
    # The header was read whole before the Data Object broke: it is all shown.
    out = expect_run(["info", "--strict", os.path.join(tmp, "data_reserved.wmv")], 1)
    expect("stream 1: video, WMV2 (Windows Media Video 8), 320x240" in out and
           "\n    Title:             asf_demux sample\n" in out,
           f"info of a broken Data Object lost the header:\n{out}")
    document = json.loads(expect_run(["info", "--json", "--strict", os.path.join(tmp, "data_reserved.wmv")], 1))
    expect(document["outcome"] == {
        "kind": "format_error", "offset": 1133, "unit": "asf_data",
        "function": "parse_ASF_Data_Object", "condition": "Reserved == 0x0101",
        "message": "asf_data: parse_ASF_Data_Object: Reserved == 0x0101 (at byte 1133)",
        "looks_like": "", "header_only": False},
        f"JSON outcome {document['outcome']}")
    # --header-only stops where the packets start: it still meets a broken
    # Data Object header, not what follows it.
    write(tmp, "packet.wmv", patched(data_object + 50 + 10, 0xFF))
    document = json.loads(expect_run(["info", "--json", "--header-only",
                                      os.path.join(tmp, "packet.wmv")], 0))
    expect((document["outcome"]["kind"], document["outcome"]["offset"], document["outcome"]["header_only"],
            document["input_bytes"]) == ("ok", 1133, True, 1133), f"header only {document['outcome']}")
    out = expect_run(["info", "--header-only", os.path.join(tmp, "packet.wmv")], 0)
    expect("\nHeader only\n  header only: the pass stopped where the Data Object's packets start "
           "(at byte 1133); the data was not read\n" in out, f"info --header-only:\n{out}")
    # Nothing in the text may say the data was read, or that the file was cut.
    expect("verdict:           ok: header read, every check passed; the data was not read\n" in out
           and "read to the end" not in out and "(cut short)" not in out
           and "ASF_Data_Object" in out and "(not read)" in out, f"info --header-only:\n{out}")
    expect_run(["info", "--json", "--header-only", os.path.join(tmp, "data_reserved.wmv")], 1)
    # One flipped byte that the library's checks let through but a tag's
    # length breaks: the library's "ok", the problem beside it, exit 0.
    problem = ("ASF_Extended_Content_Description_Object: Descriptor_Value_Length at byte 528: "
               "Descriptor_Value_Length 16136 runs past the object's end (184 bytes left)")
    path = write(tmp, "tag_length.wmv", patched(529, 0x3F))
    expect_run(["check", path], 0, stdout=f"ok, with 1 decode problem\n  {problem}\n")
    out = expect_run(["info", path], 0)
    expect(f"\n  verdict:           ok, with 1 decode problem ({problem})\n" in out and
           out.endswith(f"Decode problems\n  {problem}\nVerdict\n  ok, with 1 decode problem\n"),
           f"info of a damaged tag:\n{out}")
    expect_run(["check", os.path.join(tmp, "missing.wmv")], 2, stdout="",
               stderr=f"asfdemux: {tmp}/missing.wmv: No such file or directory\n")


def without_pts(lines, preroll_ms):
    """The lines of `packets` without their pts field, once each pts was
    found to be the raw time less the Preroll."""
    out = []
    for line in lines.splitlines():
        fields = line.split(" ")
        time, pts = fields[3], fields[4]
        expect(time.startswith("time=") and pts.startswith("pts="), f"fields of {line}")
        expect(int(pts[4:]) == int(time[5:]) - preroll_ms, f"pts of {line}")
        out.append(" ".join(fields[:4] + fields[5:]))
    return "".join(line + "\n" for line in out)


def case_read_past(tmp):
    """Damage in the middle: every front-end reads past it by default, says
    so on stderr and exits 3; --strict and check stop at the first failure;
    check --all lists the region; packets of a mended file exit 0."""
    data = bytearray(sample_bytes())
    data[97133] ^= 0xFF  # the first byte of data packet 30 of 71
    path = write(tmp, "damaged.wmv", bytes(data))
    summary = (f"asfdemux: {path}: read past 1 damaged region (1 data packet), the first at byte "
               "97133: 5 media objects dropped\n")
    first_failure = "asf_data: parse_ASF_Data_Object: Sequence_Type == 0 (at byte 97134)"
    objects = expect_run(["packets", "--objects", path], 3, stderr=summary)
    expect(len(objects.splitlines()) == 182, f"{len(objects.splitlines())} media objects, not 182")
    strict = expect_run(["packets", "--objects", "--strict", path], 1,
                        stderr=f"asfdemux: {first_failure}\n")
    expect(len(strict.splitlines()) < 100, f"--strict gave {len(strict.splitlines())} objects")
    text = expect_run(["info", path], 3, stderr=summary)
    expect("\n  verdict:           damaged: read to the end, read past 1 damaged region (5 media "
           "objects left out)\n" in text, f"info's summary of a read past damage:\n{text[:300]}")
    expect_run(["check", path], 1, stdout=first_failure + "\n")
    listed = expect_run(["check", "--all", path], 1)
    expect(listed.startswith("damaged: bytes 97133-100333 (data packet 30), stream 1 lost 3 media "
                             "objects") and listed.endswith("\nok\n"), listed)
    expect_run(["check", "--all", ARGS.sample], 0, stdout="ok\n")

    # In the header: byte 806 XOR 0xC4 takes the video stream's codec data
    # length to 3,288,334,380. Its Stream Properties Object is set aside and
    # both streams come out whole, as ffprobe reads them; check keeps the
    # library's verdict (it reads on into the data to the end).
    data = bytearray(sample_bytes())
    data[806] ^= 0xC4
    path = write(tmp, "header.wmv", bytes(data))
    summary = (f"asfdemux: {path}: read past 1 damaged region (0 data packets), the first at byte "
               "714: 0 media objects dropped\n")
    text = expect_run(["info", path], 3, stderr=summary)
    expect("\n  bytes 714-847: the ASF_Stream_Properties_Object at byte 714 (stream 1): "
           "Error_Correction_Data_Length 0, Bitmap_Format_Data_Size 3288334380 take 3288334445 "
           "bytes of a body of 109 (Size 133): set aside\n" in text, f"info of header damage:\n{text}")
    expect_run(["check", path], 1, stdout="truncated: the input ends inside a data packet (at byte 228443)\n")
    out = os.path.join(tmp, "header.mkv")
    expect_run(["remux", path, "-o", out], 3)
    probe = ffprobe_json(out, "-show_entries", "stream=codec_name:packet=stream_index")
    expect([s["codec_name"] for s in probe["streams"]] == ["wmv2", "wmav2"], f"streams {probe['streams']}")
    expect(len(probe["packets"]) == 187, f"{len(probe['packets'])} media objects remuxed, not 187")

    # The same damage with no Data Object within the look ahead's 8 MiB: the
    # damage is the outcome, exit 1, whatever the reads.
    data += bytes(9 << 20)
    at = data.index(DATA_OBJECT_GUID)
    data[at] ^= 0xFF  # an object of no known kind, to the end
    data[at + 16:at + 24] = (len(data) - at).to_bytes(8, "little")
    properties = data.index(FILE_PROPERTIES_GUID)
    data[properties + 40:properties + 48] = len(data).to_bytes(8, "little")  # File_Size
    path = write(tmp, "header-no-data.wmv", bytes(data))
    for read_size in ("13", "65536"):
        text = expect_run(["info", "--read-size", read_size, path], 1)
        expect("\n  verdict:           malformed: the ASF_Stream_Properties_Object at byte 714 (stream 1): "
               "Error_Correction_Data_Length 0, Bitmap_Format_Data_Size 3288334380 take 3288334445 "
               "bytes of a body of 109 (Size 133): set aside; no Data Object within 8 MiB after it to "
               "read on\n" in text, f"info of header damage with no data:\n{text[:600]}")


def case_packets(tmp):
    """packets is the library's payload calls, whatever the read size, with
    the pts (raw time less Preroll) beside the raw time; packets --objects is
    the media objects ffprobe finds, in order, with their sizes and pts."""
    direct = subprocess.run([ARGS.payload_dump, ARGS.sample], capture_output=True, check=True)
    expected = direct.stdout.decode()
    preroll_ms = 3100
    expect(expected.count("\n") > 200, "too few payloads in the direct run")
    for size in ("1", "7", "4096"):
        out = expect_run(["packets", "--read-size", size, ARGS.sample], 0)
        expect(without_pts(out, preroll_ms) == expected, f"packets --read-size {size}")
    with open(ARGS.sample, "rb") as f:
        expect(without_pts(expect_run(["packets", "-"], 0, stdin=f), preroll_ms) == expected,
               "packets of a pipe")
    lines = expect_run(["packets", "--json", ARGS.sample], 0).splitlines()
    expect(len(lines) == expected.count("\n"), "JSON Lines count")
    first = json.loads(lines[0])
    expect(list(first) == ["stream", "key_frame", "media_object", "time_ms", "pts_ms", "length"],
           f"JSON Lines fields {list(first)}")

    # ffprobe numbers streams from 0 in header order and subtracts the preroll.
    probe = ffprobe_json(ARGS.sample, "-show_entries", "packet=stream_index,size,pts,flags")
    stream_numbers = {0: 1, 1: 2}
    want = {1: [], 2: []}
    for p in probe["packets"]:
        want[stream_numbers[p["stream_index"]]].append(
            (int(p["size"]), int(p["pts"]), p["flags"].startswith("K")))
    got = {1: [], 2: []}
    for line in expect_run(["packets", "--objects", "--json", "--read-size", "7", ARGS.sample],
                           0).splitlines():
        o = json.loads(line)
        expect(o["pts_ms"] == o["time_ms"] - preroll_ms, f"pts of {o}")
        got[o["stream"]].append((o["length"], o["pts_ms"], o["key_frame"]))
    expect([s for s, _, _ in got[2]] == [s for s, _, _ in want[2]], "audio object sizes")
    expect(got[1] == want[1], f"video objects\n{got[1][:5]}\nexpected\n{want[1][:5]}")


def case_extract(tmp):
    """extract of a PCM stream is a WAV file ffprobe reads with every sample;
    a video stream is written raw with its codec data; nothing is overwritten
    unless forced."""
    pcm = os.path.join(tmp, "pcm.asf")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                    "sine=frequency=1000:sample_rate=8000:duration=1.5", "-ac", "2",
                    "-c:a", "pcm_s16le", "-f", "asf", pcm], check=True)
    wav = os.path.join(tmp, "out.wav")
    expect_run(["extract", "--stream", "1", "-o", wav, "--read-size", "7", pcm], 0, stdout="")
    probe = ffprobe_json(wav, "-show_entries",
                         "stream=codec_name,sample_rate,channels,duration_ts:format=format_name")
    stream = probe["streams"][0]
    expect(probe["format"]["format_name"] == "wav", f"not WAV: {probe}")
    expect((stream["codec_name"], stream["sample_rate"], stream["channels"],
            stream["duration_ts"]) == ("pcm_s16le", "8000", 2, 12000), f"WAV stream {stream}")
    # The "fmt " chunk is the stream's own 18-byte WAVEFORMATEX: a 46-byte header.
    with open(wav, "rb") as f:
        expect(len(f.read()) == 46 + 12000 * 4, "WAV size")

    expect_run(["extract", "--stream", "1", "-o", wav, pcm], 2, stdout="",
               stderr=f"asfdemux: {wav}: File exists (use --force to overwrite)\n")
    expect_run(["extract", "--stream", "1", "-o", wav, "--force", pcm], 0)
    # Through a pipe, to standard output: the WAV keeps "unknown" sizes.
    with open(pcm, "rb") as f:
        piped = subprocess.run([ARGS.tool, "extract", "-s", "1", "-o", "-", "-"], stdin=f,
                               capture_output=True, check=True).stdout
    with open(wav, "rb") as f:
        expect(piped[46:] == f.read()[46:], "piped WAV data differs")

    # The default name comes from the input; raw video comes with OUT.codec.
    expect_run(["extract", "--stream", "1", "--format", "raw", ARGS.sample], 0, cwd=tmp)
    with open(os.path.join(tmp, "sample.stream1.bin"), "rb") as f:
        expect(len(f.read()) == 184571, "raw video size")
    with open(os.path.join(tmp, "sample.stream1.bin.codec"), "rb") as f:
        expect(len(f.read()) == 4, "video codec data size")
    expect_run(["extract", "--stream", "9", "-o", os.path.join(tmp, "none"), ARGS.sample], 2,
               stderr="asfdemux: the input has no stream 9\n")
    expect(not os.path.exists(os.path.join(tmp, "none")), "output made for a missing stream")
    # A media object past the size cap stops the run with a clear error. The
    # first video object of the sample is 8378 bytes.
    expect_run(["extract", "-s", "1", "--max-object-size", "8377", "-o",
                os.path.join(tmp, "capped.bin"), ARGS.sample], 2,
               stderr="asfdemux: media object 1 of stream 1 takes the bytes being assembled past "
                      "the limit of 8377 bytes (at byte 9982); nothing written\n")
    largest = max(json.loads(line)["length"] for line in expect_run(
        ["packets", "--objects", "--json", ARGS.sample], 0).splitlines()
        if json.loads(line)["stream"] == 1)
    expect_run(["extract", "-s", "1", "--max-object-size", str(largest), "-o",
                os.path.join(tmp, "fits.bin"), ARGS.sample], 0)


def case_truncated(tmp):
    """A cut file: what was read is reported, then the cut, exit 1; packets
    gives the full run's lines up to the cut."""
    data = sample_bytes()
    path = write(tmp, "cut.wmv", data[:100000])
    message = ("truncated: the input ends at byte 100000 inside the ASF_Data_Object at byte "
               "1083 of Size 227250")
    expect_run(["check", path], 1, stdout=message + "\n")
    out = expect_run(["info", "--read-size", "7", path], 1)
    expect(out.endswith("Error\n  " + message + "\n"), f"info ends\n{out}")
    expect("stream 1: 70 payloads, 46 media objects, 4 key frames, 80434 bytes" in out,
           f"info of the cut file\n{out}")
    full = expect_run(["packets", ARGS.sample], 0).splitlines()
    cut = expect_run(["packets", path], 1, stderr=f"asfdemux: {message}\n").splitlines()
    # The last payload may be cut short; every one before it is whole.
    expect(cut[:-1] == full[:len(cut) - 1], "packets of the cut file are not a prefix")
    with open(path, "rb") as f:
        expect_run(["check", "-"], 1, stdout=message + "\n", stdin=f)


def ffmpeg_make(tmp, name, *args):
    path = os.path.join(tmp, name)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args, path], check=True)
    with open(path, "rb") as f:
        return f.read()


def case_classify(tmp):
    """Inputs that are no ASF stream, objects whose Size is below their own
    24-byte header, and the Header Object of a file that declares packets
    alone: each told apart with its exact message, exit 1."""
    sine = ["-f", "lavfi", "-i", "sine=frequency=440:duration=1"]
    picture = ["-f", "lavfi", "-i", "testsrc=duration=1:size=64x48", "-frames:v", "1"]
    # Real files of the formats people mistake for ASF, each named by what it looks like.
    not_asf = [
        ("MP3", ffmpeg_make(tmp, "a.mp3", *sine, "-c:a", "libmp3lame"), "MP3 (ID3v2 tag)"),
        ("WAV", ffmpeg_make(tmp, "a.wav", *sine), "RIFF/WAV"),
        ("MP4", ffmpeg_make(tmp, "a.mp4", "-f", "lavfi", "-i", "testsrc=duration=1:size=64x48",
                            "-c:v", "mpeg4"), "MP4/QuickTime"),
        ("Matroska", ffmpeg_make(tmp, "a.mka", *sine, "-c:a", "flac"), "Matroska/WebM"),
        ("Ogg", ffmpeg_make(tmp, "a.ogg", *sine, "-c:a", "flac"), "Ogg"),
        ("FLAC", ffmpeg_make(tmp, "a.flac", *sine), "FLAC"),
        ("JPEG", ffmpeg_make(tmp, "a.jpg", *picture), "JPEG"),
        ("PNG", ffmpeg_make(tmp, "a.png", *picture), "PNG"),
        ("random bytes", random.Random(12).randbytes(4096), ""),
        ("an unknown GUID with Size 24", bytes(range(16)) + struct.pack("<Q", 24), ""),
        ("a bare Data Object",
         asf_object(DATA_OBJECT_GUID, bytes(16) + struct.pack("<Q", 0) + b"\x01\x01"), ""),
    ]
    for name, data, looks_like in not_asf:
        said = f"looks like {looks_like}: it " if looks_like else ""
        expect_classified(name, data, 1, f"not an ASF stream: the input {said}starts with GUID "
                          f"{guid_text(data)}, not a Header Object (at byte 0)", tmp=tmp)

    sample = sample_bytes()
    for size in (0, 23):
        alone = HEADER_OBJECT_GUID + struct.pack("<Q", size) + bytes(30)
        child = bytearray(sample)
        struct.pack_into("<Q", child, 30 + 16, size)  # the File Properties Object
        for where, data, offset in (("Header Object", alone, 0),
                                    ("first header child", bytes(child), 30)):
            expect_classified(f"Size {size} {where}", data, 1,
                              f"malformed: the object at byte {offset} has Size {size}, "
                              "smaller than its own header", tmp=tmp)

    # `head -c 716` of an ffmpeg-made WMA: its Header Object, whole.
    wma = ffmpeg_make(tmp, "a.wma", *sine, "-c:a", "wmav2")
    header_size = struct.unpack_from("<Q", wma, 16)[0]
    packets = [struct.unpack_from("<Q", wma, o + 24 + 32)[0]
               for guid, o, _, _ in objects_in(wma, 0, header_size)
               if guid == FILE_PROPERTIES_GUID][0]
    expect(packets > 0, "the WMA declares no packets")
    expect_classified("the Header Object of a WMA", wma[:header_size], 1,
                      f"truncated: the input ends at byte {header_size} after the header; "
                      f"File Properties declare {packets} data packets but no Data Object "
                      "follows", tmp=tmp)


def case_boundaries(tmp):
    """The sample cut at every object boundary: each cut is truncated, said
    with the object it ends in, or what File Properties declare that is
    missing."""
    data = sample_bytes()
    found = objects_in(data, 0, len(data))
    data_end = [o + size for guid, o, size, _ in found if guid == DATA_OBJECT_GUID][0]
    boundaries = sorted({b for _, o, size, _ in found for b in (o, o + size)
                         if 0 < b < len(data)})
    expect(len(boundaries) >= 10, f"boundaries {boundaries}")
    for cut in boundaries:
        inside = [(o, size, guid) for guid, o, size, _ in found
                  if guid in CONTAINER_NAMES and o < cut < o + size]
        if inside:
            o, size, guid = max(inside)  # the innermost
            message = (f"truncated: the input ends at byte {cut} inside the "
                       f"{CONTAINER_NAMES[guid]} at byte {o} of Size {size}")
        elif cut < data_end:
            message = (f"truncated: the input ends at byte {cut} after the header; File "
                       "Properties declare 71 data packets but no Data Object follows")
        else:
            message = (f"truncated: the input ends at byte {cut}, before the File_Size of "
                       f"{len(data)} bytes that File Properties declare")
        expect_classified(f"cut at byte {cut}", data[:cut], 1, message, tmp=tmp)


def case_hostile(tmp):
    """Headers that declare or hold far more than is kept: a Codec List with
    a count of 0xFFFFFFFF, 2,400 distinct 64 KiB tags (157 MB, piped), Bitrate
    Mutual Exclusion Objects of 65,535 streams each. Each is read to its end
    within the peak-memory limit, saying what it left out."""
    sample = sample_bytes()
    codec_list = bytearray(sample)
    at = sample.find(CODEC_LIST_GUID)
    struct.pack_into("<I", codec_list, at + 24 + 16, 0xFFFFFFFF)
    end = at + struct.unpack_from("<Q", sample, at + 16)[0]
    problem = (f"ASF_Codec_List_Object: Type at byte {end}: Type (2 bytes) runs past the object's "
               "end (0 bytes left)")
    out = expect_classified("Codec List count 0xFFFFFFFF", bytes(codec_list), 0,
                            f"ok, with 1 decode problem\n  {problem}", tmp=tmp)
    expect("Codecs\n  video: wmv2\n  audio: Windows Media Audio V8\n" in out,
           f"the codecs met are not listed\n{out}")
    expect(f"Decode problems\n  {problem}\n" in out,
           f"no decode problem past the entries met\n{out}")
    expect("records past" not in out, "declared records counted as listed")

    # 2,400 descriptors, each a distinct 65,534-byte UTF-16 string value.
    def descriptor(i):
        name = f"Hostile{i}\0".encode("utf-16-le")
        value = (f"{i:08d}".encode("utf-16-le") * 4096)[:65532] + b"\0\0"
        return struct.pack("<H", len(name)) + name + struct.pack("<HH", 0, len(value)) + value
    count = 2400
    tags = asf_object(EXTENDED_CONTENT_DESCRIPTION_GUID,
                      struct.pack("<H", count) + b"".join(descriptor(i) for i in range(count)))
    data = with_header_children(sample, extra=[tags], drop=[EXTENDED_CONTENT_DESCRIPTION_GUID])
    expect(len(data) > 157_000_000, f"{len(data)} bytes")
    out = expect_classified("2,400 tags of 64 KiB, piped", data, 0, "ok", piped=True)
    expect("    Hostile0:" in out and "... (65534 bytes)" in out, "the first tag, cut, with its size")

    # Each object lists 65,535 streams (1 to 127 over and over).
    streams = struct.pack("<65535H", *[1 + i % 127 for i in range(65535)])
    exclusion = asf_object(BITRATE_MUTUAL_EXCLUSION_GUID,
                           MUTEX_BITRATE_GUID + struct.pack("<H", 65535) + streams)
    data = with_header_children(sample, extra=[exclusion] * 400)
    expect_classified("400 Bitrate Mutual Exclusion Objects of 65,535 streams", data, 0, "ok",
                      piped=True)


def case_inputs(tmp):
    """An HTTP streaming capture (FFmpeg's asf_stream) piped in reads as the
    plain file's data; a directory or a missing file is an input error."""
    capture = ffmpeg_make(tmp, "capture.asf", "-i", ARGS.sample, "-c", "copy", "-f", "asf_stream")
    expect(capture[:2] == b"$H", "not a framed capture")
    code, out, err, _ = run_measured(["info", "-"], input_bytes=capture)
    expect(code == 0, f"info of a piped capture: exit {code}\n{err}")
    expect(out.endswith("Input\n  framing:           http-streaming chunks, removed\n"),
           f"info of a capture does not say it was framed\n{out}")
    plain = expect_run(["info", ARGS.sample], 0)

    def data_section(text):
        return text[text.index("\nData\n"):].split("\nIndex\n")[0].split("\nInput\n")[0]
    expect(data_section(out) == data_section(plain),
           f"capture data\n{data_section(out)}\nplain\n{data_section(plain)}")
    code, out, err, _ = run_measured(["check", "-"], input_bytes=capture)
    expect((code, out) == (0, "ok\n"), f"check of a piped capture: {code} {out} {err}")
    code, out, err, _ = run_measured(["packets", "-"], input_bytes=capture)
    expect(out == expect_run(["packets", ARGS.sample], 0), "packets of the capture")
    for command in ("info", "check", "packets"):
        expect_run([command, tmp], 2, stdout="", stderr=f"asfdemux: {tmp}: Is a directory\n")
        expect_run([command, os.path.join(tmp, "missing.wmv")], 2, stdout="",
                   stderr=f"asfdemux: {tmp}/missing.wmv: No such file or directory\n")


def case_info_sections(tmp):
    """info on real files shows what the sample lacks: streams declared in
    Extended Stream Properties with their languages, markers and script
    commands at their pts, cover art, protection, a frame rate; and no
    heading without lines under it."""
    cases = {
        "wincs-multilang.wma": [
            "  stream 2: audio, WMA v2 (0x0161), 2 channels, 44100 Hz, 16 bits",
            "    language:          fr\n    declared:          in an Extended Stream Properties "
            "Object\n",
            "Markers\n  0.000 s (stored 1.578 s): beginning (packet offset 0, send time 0 ms)\n"
            "  22.200 s (stored 23.778 s): end (packet offset 886180, send time 21917 ms)\n",
            "Languages\n  0: en-us\n  1: fr\n  2: de\n  3: ja\n  4: pt-br\n",
            "  mutual exclusion:  language: streams 1 2 3 4 5\n",
            "  Metadata, stream 5\n    IsVBR:             false\n",
        ],
        "wincs-glass.wmv": [
            "Script commands\n  types:             URL\n"
            "  5.900 s (stored 9.000 s) URL: http://www.microsoft.com/windowsmedia\n",
        ],
        "kfilemetadata-test.wma": [
            "Pictures\n  front cover (3), image/jpeg, 1453 bytes, \"cover.jpg\" "
            "(Extended Content Description)\n",
        ],
        "fatesuite-wmv_drm.wmv": [
            "  protected:         yes (content encryption, extended content encryption)\n",
            "  content encryption: type DRM, key id 2TrKIWpp7ECDHoSdrcfA1w==, secret data 24 bytes",
        ],
        "wincs-seattle.wmv": [
            "  stream 2: video, WMV2 (Windows Media Video 8), 160x112, 24 bits per pixel",
            "    frame rate:        29.970 fps\n",
        ],
    }
    for name, wanted in cases.items():
        out = expect_run(["info", os.path.join(ARGS.corpus, name)], None)
        for text in wanted:
            expect(text in out, f"info {name} lacks\n{text}\nin\n{out}")
        lines = out.splitlines()
        for heading, following in zip(lines, lines[1:] + [""]):
            expect(heading.startswith(" ") or following.startswith("  "),
                   f"info {name}: empty heading {heading!r}")


def case_usage(tmp):
    """--help on every command, --version, usage errors exit 2."""
    for command in ([], ["info"], ["packets"], ["extract"], ["check"]):
        out = expect_run([*command, "--help"], 0)
        expect("Usage:" in out and "--read-size" not in out, f"help of {command}")
    expect(expect_run(["--version"], 0).startswith("asfdemux "), "version")
    expect_run([], 2, stdout="")
    expect_run(["info"], 2, stdout="")
    expect_run(["info", "--bogus", ARGS.sample], 2, stdout="")
    expect_run(["extract", ARGS.sample], 2, stdout="")


def listed_commands(top_level_help):
    """The command names under the top-level help's Commands heading."""
    lines = top_level_help.split("Commands:\n", 1)[1].splitlines()
    return [line.split()[0] for line in lines if line.startswith("  ")]


def case_help_golden(tmp):
    """--help of the tool and of every command it lists, against
    golden/help/<command>.txt (asfdemux.txt for the top level): plain words,
    the program's name alone in Usage, no CLI11 type strings."""
    help_dir = os.path.join(ARGS.golden, "help")
    top_level = expect_run(["--help"], 0)
    commands = listed_commands(top_level)
    expect(len(commands) >= 4, f"no commands listed in --help:\n{top_level}")
    for command, golden_name in [([], "asfdemux")] + [([c], c) for c in commands]:
        out = expect_run([*command, "--help"], 0)
        usage = [line for line in out.splitlines() if line.startswith("Usage:")]
        expect(usage and usage[0].startswith(" ".join(["Usage: asfdemux", *command])),
               f"{command}: Usage line is {usage}")
        for jargon in ("UINT", "INT in", "TEXT", "REQUIRED", "SUBCOMMAND", "Positionals"):
            expect(jargon not in out, f"{command} --help shows {jargon!r}:\n{out}")
        golden_path = os.path.join(help_dir, golden_name + ".txt")
        if ARGS.update:
            os.makedirs(help_dir, exist_ok=True)
            with open(golden_path, "w") as f:
                f.write(out)
        expect(os.path.exists(golden_path),
               f"no {golden_path}: a new command gets its golden --help from "
               "cli_test.py --update help_golden (the command line is in "
               "tests/cli/CMakeLists.txt); review the file and commit it")
        with open(golden_path) as f:
            golden = f.read()
        expect(out == golden, f"{command} --help differs from {golden_path}:\n{out}")
    stray = set(os.listdir(help_dir)) - {c + ".txt" for c in ["asfdemux", *commands]}
    expect(not stray, f"golden files of commands the tool does not list: {sorted(stray)}")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--tool", "--payload-dump", "--sample", "--golden"):
        parser.add_argument(option, required=True)
    parser.add_argument("--corpus", help="the real-file corpus directory")
    parser.add_argument("--update", action="store_true")
    parser.add_argument("--rss-limit-mib", type=int, default=64,
                        help="largest peak RSS allowed on any input")
    parser.add_argument("case")
    ARGS = parser.parse_args()
    ARGS.tool = os.path.abspath(ARGS.tool)
    ARGS.sample = os.path.abspath(ARGS.sample)
    with tempfile.TemporaryDirectory(prefix="asfdemux-cli-") as tmp:
        try:
            globals()["case_" + ARGS.case](tmp)
        except Failure as failure:
            print(f"FAIL {ARGS.case}: {failure}", file=sys.stderr)
            return 1
    print(f"ok {ARGS.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
