#!/usr/bin/env python3
"""End-to-end tests of the asfdemux tool; one case per CTest test.

    cli_test.py --tool T --payload-dump D --sample S --golden G CASE
    cli_test.py ... --update info_golden    rewrites the golden files
    cli_test.py ... --update help_golden    rewrites golden/help/*.txt
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

ARGS = None
DATA_OBJECT_GUID = bytes.fromhex("3626b2758e66cf11a6d900aa0062ce6c")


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
    expect(got_code == code, f"{where}: exit {got_code}, expected {code}\nstderr: {err}")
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
    expect(document["result"]["status"] == "ok", "JSON result is not ok")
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
         "truncated: the input ends inside an object (at byte 156)"),
        ("empty.wmv", b"", "empty: the input holds no bytes"),
    ]
    for name, content, message in cases:
        path = write(tmp, name, content)
        expect_run(["check", path], 1, stdout=message + "\n")
        out = expect_run(["info", path], 1)
        expect(out.endswith("Error\n  " + message + "\n"), f"info {name} ends\n{out}")
    # The header was read whole before the Data Object broke: it is all shown.
    out = expect_run(["info", os.path.join(tmp, "data_reserved.wmv")], 1)
    expect("stream 1: video, WMV2, 320x240" in out and "title: asf_demux sample" in out,
           f"info of a broken Data Object lost the header:\n{out}")
    document = json.loads(expect_run(["info", "--json", os.path.join(tmp, "data_reserved.wmv")], 1))
    expect(document["result"] == {
        "status": "format_error", "offset": 1133, "unit": "asf_data",
        "function": "parse_ASF_Data_Object", "condition": "Reserved == 0x0101",
        "message": "asf_data: parse_ASF_Data_Object: Reserved == 0x0101 (at byte 1133)"},
        f"JSON result {document['result']}")
    expect_run(["check", os.path.join(tmp, "missing.wmv")], 2, stdout="",
               stderr=f"asfdemux: {tmp}/missing.wmv: No such file or directory\n")


def case_packets(tmp):
    """packets is the library's payload calls, whatever the read size; packets
    --objects is the media objects ffprobe finds, in order, with their sizes."""
    direct = subprocess.run([ARGS.payload_dump, ARGS.sample], capture_output=True, check=True)
    expected = direct.stdout.decode()
    expect(expected.count("\n") > 200, "too few payloads in the direct run")
    for size in ("1", "7", "4096"):
        expect_run(["packets", "--read-size", size, ARGS.sample], 0, stdout=expected)
    with open(ARGS.sample, "rb") as f:
        expect_run(["packets", "-"], 0, stdout=expected, stdin=f)
    lines = expect_run(["packets", "--json", ARGS.sample], 0).splitlines()
    expect(len(lines) == expected.count("\n"), "JSON Lines count")
    first = json.loads(lines[0])
    expect(list(first) == ["stream", "key_frame", "media_object", "time_ms", "length"],
           f"JSON Lines fields {list(first)}")

    # ffprobe numbers streams from 0 in header order and subtracts the preroll.
    probe = ffprobe_json(ARGS.sample, "-show_entries", "packet=stream_index,size,pts,flags")
    stream_numbers = {0: 1, 1: 2}
    preroll_ms = 3100
    want = {1: [], 2: []}
    for p in probe["packets"]:
        want[stream_numbers[p["stream_index"]]].append(
            (int(p["size"]), int(p["pts"]) + preroll_ms, p["flags"].startswith("K")))
    got = {1: [], 2: []}
    for line in expect_run(["packets", "--objects", "--json", "--read-size", "7", ARGS.sample],
                           0).splitlines():
        o = json.loads(line)
        got[o["stream"]].append((o["length"], o["time_ms"], o["key_frame"]))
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
    with open(wav, "rb") as f:
        expect(len(f.read()) == 44 + 12000 * 4, "WAV size")

    expect_run(["extract", "--stream", "1", "-o", wav, pcm], 2, stdout="",
               stderr=f"asfdemux: {wav}: File exists (use --force to overwrite)\n")
    expect_run(["extract", "--stream", "1", "-o", wav, "--force", pcm], 0)
    # Through a pipe, to standard output: the WAV keeps "unknown" sizes.
    with open(pcm, "rb") as f:
        piped = subprocess.run([ARGS.tool, "extract", "-s", "1", "-o", "-", "-"], stdin=f,
                               capture_output=True, check=True).stdout
    with open(wav, "rb") as f:
        expect(piped[44:] == f.read()[44:], "piped WAV data differs")

    # The default name comes from the input; video is raw plus OUT.codec.
    expect_run(["extract", "--stream", "1", ARGS.sample], 0, cwd=tmp)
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
                os.path.join(tmp, "capped"), ARGS.sample], 1,
               stderr="asfdemux: media object 1 of stream 1 is larger than the limit of "
                      "8377 bytes\n")
    largest = max(json.loads(line)["length"] for line in expect_run(
        ["packets", "--objects", "--json", ARGS.sample], 0).splitlines()
        if json.loads(line)["stream"] == 1)
    expect_run(["extract", "-s", "1", "--max-object-size", str(largest), "-o",
                os.path.join(tmp, "fits"), ARGS.sample], 0)


def case_truncated(tmp):
    """A cut file: what was read is reported, then the cut, exit 1; packets
    gives the full run's lines up to the cut."""
    data = sample_bytes()
    path = write(tmp, "cut.wmv", data[:100000])
    message = "truncated: the input ends inside an object (at byte 100000)"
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
    parser.add_argument("--update", action="store_true")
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
