#!/usr/bin/env python3
"""End-to-end tests of extract, remux and repair; one case per CTest test.

    media_test.py --tool T --corpus DIR --sample S CASE

Outputs are judged by independent tools: ffprobe (codec, channels, rate,
size, duration), `ffmpeg -f null` (decodes without error), ffmpeg's framemd5
of the packets (the bytes equal the input's), mkvmerge -J and mkvinfo
(Matroska without warnings) and a short VLC run.
"""
import argparse
import concurrent.futures
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ARGS = None

# Inputs whose packets are not compared with ffmpeg's reading (none today;
# every file's outputs are also opened and decoded).
PACKETS_NOT_YET_COMPARED = {}


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def tool(*args, cwd=None, stdin=None):
    result = subprocess.run([ARGS.tool, *args], capture_output=True, cwd=cwd, stdin=stdin)
    return result.returncode, result.stdout.decode(errors="replace"), \
        result.stderr.decode(errors="replace")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, stdin=subprocess.DEVNULL, **kwargs)


def probe(path):
    result = run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json",
                  path])
    expect(result.returncode == 0, f"ffprobe {path}: {result.stderr.decode()}")
    return json.loads(result.stdout)


def packets(path, selection=("-map", "0:V?", "-map", "0:a?")):
    """(stream, size, md5) of every packet, per stream in order."""
    result = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, *selection, "-c", "copy",
                  "-f", "framemd5", "-"])
    expect(result.returncode == 0, f"framemd5 {path}: {result.stderr.decode()}")
    streams = {}
    for line in result.stdout.decode().splitlines():
        if line.startswith("#"):
            continue
        fields = [f.strip() for f in line.split(",")]
        streams.setdefault(int(fields[0]), []).append((int(fields[4]), fields[5]))
    return streams


def decode_errors(path):
    result = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"])
    return result.stderr.decode(errors="replace") if result.returncode == 0 else \
        f"exit {result.returncode}: " + result.stderr.decode(errors="replace")


def decodes(path, like=None):
    """`path` decodes without an error; when `like` (the input) does not
    decode cleanly itself (broken or encrypted media), `path` must open."""
    if like is not None and decode_errors(like):
        probe(path)
        return
    errors = decode_errors(path)
    expect(not errors, f"{path} does not decode cleanly: {errors[:400]}")


def same_packets(written, original, cut=False):
    """Equal per stream; from a cut input, the output may lack the last
    objects that were still open (perhaps partial) at the cut."""
    if not cut:
        # Stream by stream, in whatever order each file lists its streams.
        expect(sorted(written.values()) == sorted(original.values()),
               "packet bytes differ from the input's")
        return
    expect(set(written) <= set(original), "streams differ")
    for stream, want in original.items():
        got = written.get(stream, [])
        expect(got == want[:len(got)] and len(got) >= len(want) - 2,
               f"stream {stream}: {len(got)} packets, not a prefix of the input's {len(want)}")


def matroska_is_clean(path):
    result = run(["mkvmerge", "-J", path])
    report = json.loads(result.stdout)
    expect(result.returncode == 0 and not report.get("errors") and not report.get("warnings"),
           f"mkvmerge -J {path}: {report.get('errors')} {report.get('warnings')}")
    result = run(["mkvinfo", path])
    text = result.stdout.decode(errors="replace")
    expect(result.returncode == 0 and "(warning)" not in text.lower() and "error" not in text.lower(),
           f"mkvinfo {path}: {text[-400:]}")
    return report


def media_streams(info):
    return [s for s in info["streams"] if s.get("codec_type") in ("audio", "video")
            and not s.get("disposition", {}).get("attached_pic")]


def same_stream_fields(original, written, where):
    for key in ("codec_name", "channels", "sample_rate", "width", "height"):
        if key in original:
            expect(written.get(key) == original[key],
                   f"{where}: {key} {written.get(key)} != {original[key]}")


def no_leftovers(directory, wanted=()):
    left = sorted(set(os.listdir(directory)) - set(wanted))
    expect(not left, f"files left in {directory}: {left}")


def corpus_files():
    return sorted(f for f in glob.glob(os.path.join(ARGS.corpus, "*"))
                  if not f.endswith(".md"))


def check_remux(source, out, compare_packets=True, cut=False):
    """Returns a failure text, or '' when the remuxed file is right."""
    try:
        matroska_is_clean(out)
        if run(["ffprobe", "-v", "error", source]).returncode != 0:
            probe(out)  # ffmpeg cannot read the input: the output must open
            return ""
        decodes(out, like=source)
        original, written = probe(source), probe(out)
        want, got = media_streams(original), media_streams(written)
        if compare_packets:
            expect(len(got) == len(want), f"{len(got)} streams, expected {len(want)}")
            for w, g in zip(sorted(want, key=lambda s: s["codec_type"] != "video"),
                            sorted(got, key=lambda s: s["codec_type"] != "video")):
                same_stream_fields(w, g, os.path.basename(source))
            same_packets(packets(out), packets(source), cut)
        return ""
    except Failure as failure:
        return f"{os.path.basename(source)}: {failure}"


def case_corpus(tmp):
    """Every file of the corpus: remux, and extract of every stream, give
    files that open, decode and hold the input's packets; a broken file
    fails with the library's message and leaves nothing."""

    def one(source):
        name = os.path.basename(source)
        work = os.path.join(tmp, name + ".d")
        os.mkdir(work)
        out = os.path.join(work, "all.mkv")
        code, _, err = tool("remux", "-q", source, "-o", out)
        if code == 3:  # read past damage: FFmpeg's packets are not those
            if not os.path.exists(out):
                return f"{name}: remux exit 3 without output: {err}"
            matroska_is_clean(out)
        elif code == 0 or "truncated" in err:
            if not os.path.exists(out):
                return f"{name}: remux exit {code} without output: {err}"
            problem = check_remux(source, out, name not in PACKETS_NOT_YET_COMPARED,
                                  cut=code == 1)
            if problem:
                return problem
        else:
            if os.listdir(work):
                return f"{name}: failed remux ({err.strip()}) left {os.listdir(work)}"
            if not err.startswith("asfdemux: ") or "\n" != err[-1]:
                return f"{name}: no clear message: {err!r}"
            return ""
        # Each audio stream as WAV, each video stream as Matroska: the same
        # packets as ffmpeg reads from the input for that stream.
        if run(["ffprobe", "-v", "error", source]).returncode != 0:
            return ""
        info = probe(source)
        for index, stream in enumerate(media_streams(info)):
            number = int(stream["id"], 16) if "id" in stream else None
            if number is None or name in PACKETS_NOT_YET_COMPARED:
                continue
            audio = stream["codec_type"] == "audio"
            target = os.path.join(work, f"s{number}." + ("wav" if audio else "mkv"))
            code, _, err = tool("extract", "-q", "-s", str(number), source, "-o", target)
            if code not in (0, 1) or not os.path.exists(target):
                return f"{name}: extract -s {number}: exit {code}: {err}"
            try:
                decodes(target, like=source)
                got = media_streams(probe(target))
                expect(len(got) == 1, f"extract -s {number}: {len(got)} streams")
                same_stream_fields(stream, got[0], f"{name} extract -s {number}")
                want = packets(source, ("-map", f"0:#{number}"))
                same_packets(dict(enumerate(packets(target).values())),
                             dict(enumerate(want.values())), cut=code == 1)
            except Failure as failure:
                return f"{name}: {failure}"
        return ""

    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        problems = [p for p in pool.map(one, corpus_files()) if p]
    expect(not problems, "\n".join(problems))


def make_inputs(tmp):
    """ASF files made here with ffmpeg (several codecs) and GStreamer."""
    def ffmpeg(name, *args):
        path = os.path.join(tmp, name)
        result = run(["ffmpeg", "-nostdin", "-v", "error", *args, "-f", "asf", path])
        expect(result.returncode == 0, f"ffmpeg {name}: {result.stderr.decode()}")
        return path
    video = ["-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=3"]
    audio = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3"]
    return {
        "wmv2_wmav2": ffmpeg("a.wmv", *video, *audio, "-c:v", "wmv2", "-c:a", "wmav2",
                             "-ac", "2", "-b:a", "64k"),
        "msmpeg4_mp3": ffmpeg("b.asf", *video, *audio, "-c:v", "msmpeg4", "-c:a", "libmp3lame",
                              "-b:a", "96k"),
        "wmav1_mono": ffmpeg("c.wma", *audio, "-c:a", "wmav1", "-ac", "1"),
        "pcm": ffmpeg("d.asf", *audio, "-c:a", "pcm_s16le", "-ac", "2"),
        "wmv1_only": ffmpeg("e.wmv", *video, "-c:v", "wmv1", "-g", "10"),
    }


def case_generated(tmp):
    """Files made by ffmpeg: remux keeps every packet, codec and size, the
    durations agree with ffprobe's reading of the input, the key frames are
    marked, and seeking in the Matroska output works."""
    for label, source in make_inputs(tmp).items():
        out = os.path.join(tmp, label + ".mkv")
        code, _, err = tool("remux", source, "-o", out)
        expect(code == 0, f"{label}: remux exit {code}: {err}")
        expect(err.startswith(f"asfdemux: wrote {out}: Matroska, "), f"{label}: summary {err!r}")
        problem = check_remux(source, out)
        expect(not problem, problem)
        want = float(probe(source)["format"]["duration"])
        got = float(probe(out)["format"]["duration"])
        expect(abs(want - got) < 0.2, f"{label}: duration {got}, expected {want}")
        report = matroska_is_clean(out)
        for track in report["tracks"]:
            expect(track["properties"]["codec_id"] in ("V_MS/VFW/FOURCC", "A_MS/ACM"),
                   f"{label}: codec id {track['properties']['codec_id']}")
        # Key frames: the same flags as ffmpeg reads from the input.
        def flags(path):
            result = run(["ffprobe", "-v", "error", "-select_streams", "V", "-show_entries",
                          "packet=flags", "-of", "csv=p=0", path])
            return [line.startswith("K") for line in result.stdout.decode().split()]
        expect(flags(out) == flags(source), f"{label}: key-frame flags differ")
        result = run(["ffmpeg", "-nostdin", "-v", "error", "-ss", "1.5", "-i", out, "-t", "0.5",
                      "-f", "null", "-"])
        expect(result.returncode == 0 and not result.stderr, f"{label}: seek: {result.stderr}")
    # Piped input, read strictly forward: the same file.
    piped = os.path.join(tmp, "piped.mkv")
    with open(source, "rb") as f:
        code, _, err = tool("remux", "-q", "-", "-o", piped, stdin=f)
    expect(code == 0, err)
    expect(packets(piped) == packets(out), "remux of piped input differs")
    # Tags of the sample as Matroska tags.
    out = os.path.join(tmp, "tags.mkv")
    code, _, err = tool("remux", "-q", ARGS.sample, "-o", out)
    expect(code == 0, err)
    tags = probe(out)["format"].get("tags", {})
    expect(tags.get("TITLE") == "asf_demux sample" and tags.get("GENRE") == "Test",
           f"tags {tags}")
    # Languages of streams from Extended Stream Properties, markers as the
    # chapters ffprobe reads from the input, a frame rate as default duration.
    def chapters(path):
        return [(c["start_time"], c.get("tags", {}).get("title")) for c in
                json.loads(run(["ffprobe", "-v", "error", "-show_chapters", "-of", "json",
                                path]).stdout)["chapters"]]
    for name, languages in (("wincs-multilang.wma", ["fr", "de", "ja", "pt-BR", "en-US"]),
                            ("wincs-smooth.wmv", [None, None])):
        source = os.path.join(ARGS.corpus, name)
        out = os.path.join(tmp, name + ".mkv")
        expect(tool("remux", "-q", source, "-o", out)[0] == 0, f"remux {name}")
        report = matroska_is_clean(out)
        got = [t["properties"].get("language_ietf") for t in report["tracks"]]
        expect(got[:len(languages)] == languages[:len(got)] and len(got) == len(languages),
               f"{name}: languages {got}")
        expect(chapters(out) == chapters(source) and chapters(source),
               f"{name}: chapters {chapters(out)}, expected {chapters(source)}")
    video = [t for t in report["tracks"] if t["type"] == "video"][0]["properties"]
    expect(video.get("default_duration") == 66666600, f"frame rate: {video}")
    # Cover art (WM/Picture) as an attachment with the picture's bytes.
    source = os.path.join(ARGS.corpus, "musicmetadata-issue_57.wma")
    out = os.path.join(tmp, "cover.mkv")
    expect(tool("remux", "-q", source, "-o", out)[0] == 0, "remux with a picture")
    report = matroska_is_clean(out)
    expect([(a["file_name"], a["content_type"]) for a in report["attachments"]] ==
           [("cover.jpg", "image/jpeg")], f"attachments {report['attachments']}")
    picture = os.path.join(tmp, "picture.jpg")
    result = run(["mkvextract", out, "attachments", f"1:{picture}"])
    expect(result.returncode == 0, result.stdout.decode())
    cover = [p for p in packets(source, ("-map", "0:v")).values()][0][0]
    import hashlib
    with open(picture, "rb") as f:
        expect(hashlib.md5(f.read()).hexdigest() == cover[1], "attachment bytes")


def case_extract_formats(tmp):
    """extract writes what the name asks for: WAV around the stream's own
    WAVEFORMATEX (ffmpeg decodes WMA in it to the same PCM as from the
    input), .mp3 for MP3, Matroska for video, raw on request; a summary."""
    inputs = make_inputs(tmp)

    def decoded_md5(path, selection):
        result = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, *selection, "-f", "md5",
                      "-"])
        expect(result.returncode == 0, result.stderr.decode())
        return result.stdout

    wav = os.path.join(tmp, "wma.wav")
    code, _, err = tool("extract", "-s", "2", inputs["wmv2_wmav2"], "-o", wav)
    expect(code == 0, err)
    expect(err.startswith(f"asfdemux: wrote {wav}: WAV (format tag 0x0161, 2 ch, 44100 Hz), "
                          "stream 2, ") and err.endswith(" bytes\n"), f"summary {err!r}")
    with open(wav, "rb") as f:
        head = f.read(12)
    expect(head[:4] == b"RIFF" and head[8:] == b"WAVE", "not RIFF/WAVE")
    expect(probe(wav)["streams"][0]["codec_name"] == "wmav2", "WAV codec")
    expect(decoded_md5(wav, []) == decoded_md5(inputs["wmv2_wmav2"], ["-map", "0:a"]),
           "WMA in WAV decodes to other PCM than the input")

    mp3 = os.path.join(tmp, "a.mp3")
    code, _, err = tool("extract", "-q", "-s", "2", inputs["msmpeg4_mp3"], "-o", mp3)
    expect(code == 0 and err == "", f"-q: exit {code}, {err!r}")
    info = probe(mp3)
    expect(info["format"]["format_name"] == "mp3" and
           info["streams"][0]["codec_name"] == "mp3", f"mp3 {info['format']}")
    expect(abs(float(info["format"]["duration"]) - 3.0) < 0.2, "mp3 duration")

    # Video with no name: <input>.stream1.mkv beside the working directory.
    code, _, err = tool("extract", "-s", "1", inputs["wmv1_only"], cwd=tmp)
    expect(code == 0, err)
    mkv = os.path.join(tmp, "e.stream1.mkv")
    expect(os.path.exists(mkv), "default Matroska name")
    expect(packets(mkv) == packets(inputs["wmv1_only"]), "video packets")
    matroska_is_clean(mkv)

    # --format overrides the name; raw is the stream's bytes back to back.
    raw = os.path.join(tmp, "video.anything")
    code, _, err = tool("extract", "-q", "-s", "1", "--format", "raw", inputs["wmv1_only"],
                        "-o", raw)
    expect(code == 0, err)
    want = packets(inputs["wmv1_only"])[0]
    expect(os.path.getsize(raw) == sum(size for size, _ in want), "raw size")

    # Standard output: WAV with open sizes, the same data as the file.
    with open(inputs["pcm"], "rb") as f:
        result = subprocess.run([ARGS.tool, "extract", "-q", "-s", "1", "-o", "-", "-"], stdin=f,
                                capture_output=True)
    expect(result.returncode == 0, result.stderr.decode())
    wav = os.path.join(tmp, "pcm.wav")
    tool("extract", "-q", "-s", "1", inputs["pcm"], "-o", wav)
    with open(wav, "rb") as f:
        expect(result.stdout[4:8] == b"\xff\xff\xff\xff" and result.stdout[46:] == f.read()[46:],
               "piped WAV")


def case_refusals(tmp):
    """An output that cannot hold the stream is refused with a clear message
    and nothing is written."""
    source = make_inputs(tmp)["wmv2_wmav2"]
    out = os.path.join(tmp, "out")
    os.mkdir(out)
    cases = [
        (["extract", "-s", "1", source, "-o", f"{out}/v.wav"],
         f"asfdemux: {out}/v.wav: a WAV file holds audio, not stream 1 (video); use .mkv or "
         "--format raw\n"),
        (["extract", "-s", "2", source, "-o", f"{out}/a.mp3"],
         f"asfdemux: {out}/a.mp3: an MP3 file holds MP3 audio, not stream 2 (audio) (format tag "
         "0x0161, 2 ch, 44100 Hz); use .wav, .mka or --format raw\n"),
        (["extract", "-s", "2", source, "-o", f"{out}/a.wma"],
         f"asfdemux: {out}/a.wma: cannot tell the output format from the extension \".wma\" (use "
         ".wav, .mp3, .mka or .mkv, or --format wav|mp3|mkv|raw)\n"),
        (["extract", "-s", "1", "--format", "mkv", source, "-o", "-"],
         "asfdemux: Matroska output needs a seekable file, not standard output\n"),
        (["remux", source, "-o", "-"],
         "asfdemux: Matroska output needs a seekable file, not standard output\n"),
        (["extract", "-s", "5", source, "-o", f"{out}/x.wav"],
         "asfdemux: the input has no stream 5\n"),
    ]
    for args, message in cases:
        code, stdout, err = tool(*args)
        expect(code == 2 and err == message and stdout == "",
               f"{' '.join(args)}: exit {code}, {err!r}, expected {message!r}")
    no_leftovers(out)
    # An existing file is kept unless forced.
    existing = os.path.join(out, "keep.mkv")
    with open(existing, "w") as f:
        f.write("mine")
    code, _, err = tool("remux", source, "-o", existing)
    expect(code == 2 and "File exists (use --force to overwrite)" in err, err)
    expect(open(existing).read() == "mine", "existing file changed")
    code, _, err = tool("remux", "-q", "-f", source, "-o", existing)
    expect(code == 0 and os.path.getsize(existing) > 1000, err)


def case_bad_input(tmp):
    """Malformed and cut inputs: the library's located message; nothing (not
    even a temporary file) left by a failure; a cut file gives what was read."""
    with open(ARGS.sample, "rb") as f:
        data = bytearray(f.read())
    broken = bytearray(data)
    # The first data packet's error correction flags byte: a reserved value.
    position = data.find(bytes.fromhex("3626b2758e66cf11a6d900aa0062ce6c"))
    broken[position + 50] = 0x7F
    cases = {"broken.wmv": bytes(broken), "notasf.wmv": b"RIFF" + bytes(100),
             "empty.wmv": b""}
    out = os.path.join(tmp, "out")
    os.mkdir(out)
    for name, content in cases.items():
        path = os.path.join(tmp, name)
        with open(path, "wb") as f:
            f.write(content)
        for command in (["remux", "--strict", path, "-o", f"{out}/r.mkv"],
                        ["extract", "--strict", "-s", "1", path, "-o", f"{out}/e.mkv"],
                        ["extract", "--strict", "-s", "2", path, "-o", f"{out}/e.wav"]):
            code, _, err = tool(*command)
            expect(code in (1, 2) and err.startswith("asfdemux: ") and err.count("\n") == 1,
                   f"{name}: {' '.join(command)}: exit {code}, {err!r}")
            if name == "broken.wmv":
                expect("(at byte " in err and ": " in err, f"{name}: not located: {err!r}")
        no_leftovers(out)
    # Read past the broken packet (the default): exit 3, a whole output of
    # every other media object, and the damage said on stderr.
    code, _, err = tool("remux", "-q", os.path.join(tmp, "broken.wmv"), "-o", f"{out}/past.mkv")
    expect(code == 3 and "read past 1 damaged region" in err, f"exit {code}: {err!r}")
    matroska_is_clean(f"{out}/past.mkv")  # (its video starts after the key frame lost)
    # Cut short: exit 1, and the output holds what was read, whole.
    cut = os.path.join(tmp, "cut.wmv")
    with open(cut, "wb") as f:
        f.write(data[:100000])
    code, _, err = tool("remux", "-q", cut, "-o", f"{out}/cut.mkv")
    expect(code == 1 and "truncated" in err and "wrote what was read" in err, err)
    matroska_is_clean(f"{out}/cut.mkv")
    decodes(f"{out}/cut.mkv")


def case_vlc(tmp):
    """VLC, as an unprivileged user, plays a remuxed file, a WMA-in-WAV and an
    MP3 extracted here."""
    if not shutil.which("cvlc"):
        raise Failure("cvlc missing (Debian vlc-bin)")
    shared = tempfile.mkdtemp(prefix="asfdemux-vlc-")
    try:
        os.chmod(shared, 0o755)
        inputs = make_inputs(shared)
        outputs = [os.path.join(shared, "all.mkv"), os.path.join(shared, "a.wav"),
                   os.path.join(shared, "a.mp3")]
        tool("remux", "-q", inputs["wmv2_wmav2"], "-o", outputs[0])
        tool("extract", "-q", "-s", "2", inputs["wmv2_wmav2"], "-o", outputs[1])
        tool("extract", "-q", "-s", "2", inputs["msmpeg4_mp3"], "-o", outputs[2])
        for path in outputs:
            os.chmod(path, 0o644)
            user = [] if os.getuid() != 0 else ["setpriv", "--reuid", "nobody", "--regid",
                                                "nogroup", "--clear-groups"]
            result = subprocess.run(
                [*user, "cvlc", "-I", "dummy", "--no-video", "--aout", "dummy", "--verbose", "2",
                 "--play-and-exit", "--run-time", "1", path], capture_output=True, timeout=60,
                stdin=subprocess.DEVNULL, env={"PATH": os.environ["PATH"], "HOME": shared})
            log = result.stderr.decode(errors="replace")
            expect(result.returncode == 0, f"vlc {path}: exit {result.returncode}\n{log[-800:]}")
            decoder = [line for line in log.splitlines() if "using audio decoder module" in line
                       or "using decoder module" in line]
            expect(decoder, f"vlc {path}: no decoder started\n{log[-800:]}")
            expect("cannot" not in log.lower() or "no suitable decoder" not in log.lower(),
                   f"vlc {path}\n{log[-800:]}")
    finally:
        shutil.rmtree(shared, ignore_errors=True)


def differing_bytes(a, b, upto=None):
    with open(a, "rb") as f, open(b, "rb") as g:
        x, y = f.read(), g.read()
    n = min(len(x), len(y), upto or len(x))
    return sum(1 for i in range(n) if x[i] != y[i]), len(x), len(y)


def check_repaired(path, want_duration, where):
    """The repaired file passes check, ffprobe reads its duration, a seek to
    the middle decodes, and it carries a Simple Index."""
    code, out, err = tool("check", path)
    expect(code == 0 and out == "ok\n", f"{where}: check: {out}{err}")
    got = float(probe(path)["format"]["duration"])
    expect(abs(got - want_duration) < 0.35, f"{where}: duration {got}, expected {want_duration}")
    result = run(["ffmpeg", "-nostdin", "-v", "error", "-ss", f"{want_duration / 2:.2f}", "-i",
                  path, "-f", "null", "-"])
    expect(result.returncode == 0 and not result.stderr, f"{where}: seek: {result.stderr}")
    info = tool("info", path)[1]
    expect("ASF_Simple_Index_Object at byte" in info, f"{where}: no index\n{info}")


def case_repair(tmp):
    """repair: cut files (at many points), a live capture (FFmpeg's
    asf_stream output with its chunk headers stripped), GStreamer's short
    packets and a file without its index come out whole, pass check, seek
    and keep every payload; a whole file comes out unchanged."""
    source = make_inputs(tmp)["wmv2_wmav2"]
    with open(source, "rb") as f:
        data = f.read()
    data_at = data.find(bytes.fromhex("3626b2758e66cf11a6d900aa0062ce6c"))
    data_end = data_at + int.from_bytes(data[data_at + 16:data_at + 24], "little")
    full = float(probe(source)["format"]["duration"])
    original = packets(source)

    # A whole file: byte for byte the same.
    same = os.path.join(tmp, "same.wmv")
    code, _, err = tool("repair", source, "-o", same)
    expect(code == 0 and "nothing needed fixing" in err, err)
    expect(differing_bytes(source, same) == (0, len(data), len(data)), "whole file changed")

    # Cut inside the data, at a packet boundary, and inside the index.
    for cut in [data_at + 50 + 1, data_at + 50 + 3200 * 7, data_at + 50 + 3200 * 7 + 1,
                *range(data_at + 5000, data_end, (data_end - data_at) // 9), data_end + 30]:
        cut_path = os.path.join(tmp, f"cut{cut}.wmv")
        with open(cut_path, "wb") as f:
            f.write(data[:cut])
        out = os.path.join(tmp, f"cut{cut}.fixed.wmv")
        code, _, err = tool("repair", cut_path, "-o", out)
        expect(code == 0, f"cut at {cut}: exit {code}: {err}")
        packets_kept = (min(cut, data_end) - data_at - 50) // 3200
        expect(f": {packets_kept} packets of 3200 bytes" in err, f"cut at {cut}: {err}")
        if packets_kept < 3:
            continue  # too little media for a duration or a seek
        got = packets(out)
        same_packets(got, {k: v[:len(got.get(k, []))] for k, v in original.items()}, cut=True)
        expect(sum(len(v) for v in got.values()) > 0, f"cut at {cut}: no packets")
        times = run(["ffprobe", "-v", "error", "-show_entries", "packet=pts_time", "-of",
                     "csv=p=0", out]).stdout.decode().split()
        last = max(float(t) for t in times if t != "N/A")
        check_repaired(out, last + 0.1, f"cut at {cut}")
        # Only the patched header fields differ in what was kept.
        diff, _, _ = differing_bytes(cut_path, out, data_at + 50 + packets_kept * 3200)
        expect(diff <= 40, f"cut at {cut}: {diff} bytes changed")
    # Cut inside the header: nothing to repair, nothing written.
    cut_path = os.path.join(tmp, "header-cut.wmv")
    with open(cut_path, "wb") as f:
        f.write(data[:data_at - 10])
    out = os.path.join(tmp, "header-cut.fixed.wmv")
    code, _, err = tool("repair", cut_path, "-o", out)
    expect(code == 1 and err == f"asfdemux: the input ends inside the Header Object (at byte "
           f"{data_at - 10}): nothing to repair\n", err)
    expect(not os.path.exists(out), "output of a failed repair")

    # The index removed: the same index rebuilt.
    no_index = os.path.join(tmp, "no-index.wmv")
    with open(no_index, "wb") as f:
        f.write(data[:data_end])
    out = os.path.join(tmp, "no-index.fixed.wmv")
    code, _, err = tool("repair", no_index, "-o", out)
    expect(code == 0 and "Simple Index Object for stream 1" in err, err)
    check_repaired(out, full, "index removed")
    expect(packets(out) == original, "index removed: payloads")

    # A live capture: FFmpeg's HTTP streaming chunks with their headers cut off.
    stream = os.path.join(tmp, "capture.raw")
    result = run(["ffmpeg", "-nostdin", "-v", "error", "-i", source, "-c", "copy", "-f",
                  "asf_stream", stream])
    expect(result.returncode == 0, result.stderr.decode())
    with open(stream, "rb") as f:
        framed = f.read()
    plain, at = bytearray(), 0
    while at + 12 <= len(framed):
        length = int.from_bytes(framed[at + 2:at + 4], "little")
        if framed[at:at + 2] in (b"$H", b"$D"):
            plain += framed[at + 12:at + 4 + length]
        at += 4 + length
    capture = os.path.join(tmp, "capture.asf")
    with open(capture, "wb") as f:
        f.write(plain)
    expect(re.search(r"broadcast: +yes", tool("info", capture)[1]), "the capture is not broadcast")
    out = os.path.join(tmp, "capture.fixed.asf")
    code, _, err = tool("repair", "-", "-o", out, stdin=open(capture, "rb"))
    expect(code == 0 and "broadcast flag cleared, seekable flag set" in err, err)
    info = tool("info", out)[1]
    expect(re.search(r"broadcast: +no", info) and re.search(r"seekable: +yes", info), info)
    check_repaired(out, full, "capture")
    expect(packets(out) == packets(capture), "capture: payloads")

    # GStreamer's asfmux: packets that declare less than the packet size.
    gst = os.path.join(tmp, "gst.wmv")
    result = run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=75", "!",
                  "video/x-raw,width=176,height=144,framerate=25/1", "!", "avenc_wmv2", "!",
                  "asfmux", "name=m", "!", "filesink", f"location={gst}", "audiotestsrc",
                  "num-buffers=100", "!", "avenc_wmav2", "!", "m."])
    expect(result.returncode == 0, result.stderr.decode())
    code, out_text, _ = tool("check", gst)
    expect(code == 1 and "Packet_Length >= " in out_text, f"GStreamer file passes: {out_text}")
    out = os.path.join(tmp, "gst.fixed.wmv")
    code, _, err = tool("repair", gst, "-o", out)
    expect(code == 0 and "short packets padded" in err, err)
    expect(tool("check", out)[:2] == (0, "ok\n"), "GStreamer file still fails")
    diff, a, b = differing_bytes(gst, out)
    expect(a <= b and diff <= 4 * 10, f"GStreamer: {diff} bytes changed")
    decodes(out)
    remuxed = os.path.join(tmp, "gst.mkv")
    expect(tool("remux", "-q", out, "-o", remuxed)[0] == 0, "remux of the repaired file")
    expect(packets(remuxed) == packets(out), "GStreamer: remuxed payloads")

    # Bad input: a located message and no output; the input is never the output.
    not_asf = os.path.join(tmp, "not.asf")
    with open(not_asf, "wb") as f:
        f.write(b"RIFF" + bytes(60))
    out = os.path.join(tmp, "not.fixed.asf")
    code, _, err = tool("repair", not_asf, "-o", out)
    expect(code == 1 and err == "asfdemux: not an ASF file: it does not start with a Header "
           "Object\n" and not os.path.exists(out), err)
    code, _, err = tool("repair", "-f", source, "-o", source)
    expect(code == 2 and "repair never overwrites its input" in err, err)
    with open(source, "rb") as f:
        expect(f.read() == data, "input changed")
    broken = bytearray(data)
    broken[data_at + 50 + 3200 * 3] = 0x7F  # an unknown error correction flag
    broken_path = os.path.join(tmp, "broken.wmv")
    with open(broken_path, "wb") as f:
        f.write(broken)
    out = os.path.join(tmp, "broken.fixed.wmv")
    code, _, err = tool("repair", broken_path, "-o", out)
    expect(code == 1 and f"(at byte {data_at + 50 + 3200 * 3})" in err and
           not os.path.exists(out), err)
    no_leftovers(tmp, os.listdir(tmp))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--tool", "--corpus", "--sample"):
        parser.add_argument(option, required=True)
    parser.add_argument("case")
    ARGS = parser.parse_args()
    ARGS.tool = os.path.abspath(ARGS.tool)
    with tempfile.TemporaryDirectory(prefix="asfdemux-media-") as tmp:
        try:
            globals()["case_" + ARGS.case](tmp)
        except Failure as failure:
            print(f"FAIL {ARGS.case}: {failure}", file=sys.stderr)
            return 1
    print(f"ok {ARGS.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
