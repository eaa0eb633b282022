#!/usr/bin/env python3
"""End-to-end tests of extract, remux and repair; one case per CTest test.

    media_test.py --tool T --corpus DIR --sample S CASE

Outputs are judged by independent tools: ffprobe (codec, channels, rate,
size, duration), `ffmpeg -f null` (decodes without error), ffmpeg's framemd5
of the packets (the bytes equal the input's), mkvmerge -J and mkvinfo
(Matroska without warnings) and a short VLC run.
"""
import argparse
import collections
import concurrent.futures
import functools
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


@functools.lru_cache(maxsize=None)
def probe_cached(path):
    """probe() of an input, read many times over (never of an output)."""
    return probe(path)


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


def cues_in_order(path):
    """The cue points go by time, then track: so they are the same bytes
    whatever C++ library built the writer (the page's is libc++)."""
    text = run(["mkvinfo", "-v", "-v", path]).stdout.decode(errors="replace")
    keys = [(time, int(track)) for time, track in re.findall(
        r"\+ Cue time: ([\d:.]+) at \d+\n\|  \+ Cue track positions at \d+\n\|   \+ Cue track: (\d+)",
        text)]
    expect(keys == sorted(keys), f"{path}: cue points not by time, then track: {keys[:12]}")
    return len(keys)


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


def in_parallel(one, items, workers=None):
    """Runs `one` over `items` on threads; fails with every problem text it returned."""
    with concurrent.futures.ThreadPoolExecutor(workers or os.cpu_count() or 2) as pool:
        problems = [p for p in pool.map(one, items) if p]
    expect(not problems, "\n".join(problems))


def over_cuts(tmp, sources, cuts, test):
    """For every source, in parallel: its first `cut` bytes for each cut of
    cuts(length), in order, written to in.asf in a directory of its own and
    given to test(where, path, work, cut_data, whole, memo), which returns
    problem texts (memo: a dict kept across the cuts of one source). Nothing
    may be left in the directory."""
    def one(source):
        name = os.path.basename(source)
        with open(source, "rb") as f:
            data = f.read()
        work = os.path.join(tmp, name + ".cuts")
        os.mkdir(work)
        problems, memo = [], {}
        for cut in cuts(len(data)):
            path = os.path.join(work, "in.asf")
            with open(path, "wb") as f:
                f.write(data[:cut])
            where = f"{name} cut at {cut} of {len(data)}"
            try:
                problems += test(where, path, work, data[:cut], cut == len(data), memo)
            except Failure as failure:
                problems.append(f"{where}: {failure}")
            os.remove(path)
        if os.listdir(work):
            problems.append(f"{name}: left {os.listdir(work)}")
        return "\n".join(problems)

    in_parallel(one, sources)


def corpus_files():
    return sorted(f for f in glob.glob(os.path.join(ARGS.corpus, "*"))
                  if not f.endswith(".md"))


def stream_timing(path, kinds=None):
    """Per media stream (in ffprobe's order): (first pts, end of the last
    packet, longest frame, every pts) in seconds, from ffprobe's packets;
    `kinds`, a dict, gets each stream's codec_type."""
    result = run(["ffprobe", "-v", "error", "-show_entries",
                  "packet=stream_index,pts_time,dts_time,duration_time:stream=index,codec_type",
                  "-of", "json", path])
    report = json.loads(result.stdout or b"{}")
    if kinds is not None:
        kinds.update({st["index"]: st.get("codec_type") for st in report.get("streams", [])})
    times = {}
    for packet in report.get("packets", []):
        time = packet.get("pts_time", packet.get("dts_time"))  # VC-1 in ASF has no pts
        if time is None:
            continue
        times.setdefault(packet["stream_index"], []).append(
            (float(time), float(packet.get("duration_time", 0))))
    timing = {}
    for index, packets_of in times.items():
        pts = sorted(t for t, _ in packets_of)
        steps = [b - a for a, b in zip(pts, pts[1:]) if b > a]
        frame = max([d for _, d in packets_of] + steps[-3:] + [0.0])
        timing[index] = (pts[0], max(t + d for t, d in packets_of), frame, pts)
    return timing


@functools.lru_cache(maxsize=None)
def input_md5(path, index):
    return decoded_md5(path, index)


@functools.lru_cache(maxsize=None)
def input_timing(path):
    return stream_timing(path)


def decoded_md5(path, index):
    """MD5 of stream `index` decoded, every frame as it comes; None when
    ffmpeg cannot decode it cleanly."""
    result = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", f"0:{index}",
                  "-fps_mode", "passthrough", "-f", "md5", "-"])
    return result.stdout if result.returncode == 0 and not result.stderr else None


def same_as_input(source, out, selection=None, cut=False):
    """ffprobe of `out` against ffprobe of `source`, stream by stream: codec,
    parameters, language, start time and duration within one frame, and the
    decoded MD5 where ffmpeg decodes the input. `selection`: the input's
    stream indexes `out` holds, in order (default: its audio and video)."""
    original, written = probe_cached(source), probe(out)
    want = [s for s in media_streams(original)
            if selection is None or s["index"] in selection]
    got = media_streams(written)
    expect(len(got) == len(want), f"{len(got)} streams, expected {len(want)}")
    timing_in, timing_out = input_timing(source), stream_timing(out)
    offsets = []
    for w, g in zip(want, got):
        where = f"{os.path.basename(out)} stream {g['index']} (input {w['index']})"
        same_stream_fields(w, g, where)
        language = w.get("tags", {}).get("language")
        expect(g.get("tags", {}).get("language") == language or
               (language in (None, "und") and g.get("tags", {}).get("language") in (None, "und")),
               f"{where}: language {g.get('tags', {}).get('language')}, expected {language}")
        if w["index"] not in timing_in or g["index"] not in timing_out:
            continue
        start_in, end_in, frame_in, pts_in = timing_in[w["index"]]
        start_out, end_out, frame_out, pts_out = timing_out[g["index"]]
        # Every block keeps its time relative to the others, in every track.
        if not cut and len(pts_in) == len(pts_out):
            offsets.extend(o - i for i, o in zip(pts_in, pts_out))
        frame = max(frame_in, frame_out) + 0.002
        expect(abs(start_out - start_in) <= frame,
               f"{where}: start {start_out:.3f} s, expected {start_in:.3f} s")
        if not cut:
            expect(abs(end_out - end_in) <= frame,
                   f"{where}: ends at {end_out:.3f} s, expected {end_in:.3f} s")
            want_md5 = input_md5(source, w["index"])
            if want_md5 is not None:
                expect(decoded_md5(out, g["index"]) == want_md5, f"{where}: decodes otherwise")
    if offsets:
        expect(max(offsets) - min(offsets) <= 0.0015,
               f"{os.path.basename(out)}: blocks moved from {min(offsets):.3f} s to "
               f"{max(offsets):.3f} s against the input's times")
    # The file's duration reaches the end of its last frame, not its start.
    if timing_out and "duration" in written["format"]:
        start = min(t[0] for t in timing_out.values())
        end = max(t[1] for t in timing_out.values())
        frame = max(t[2] for t in timing_out.values()) + 0.002
        duration = float(written["format"]["duration"])
        expect(abs(duration - (end - start)) <= frame,
               f"{os.path.basename(out)}: duration {duration:.3f} s for content of "
               f"{end - start:.3f} s")


def check_remux(source, out, compare_packets=True, cut=False):
    """Returns a failure text, or '' when the remuxed file is right."""
    try:
        matroska_is_clean(out)
        cues_in_order(out)
        if run(["ffprobe", "-v", "error", source]).returncode != 0:
            probe(out)  # ffmpeg cannot read the input: the output must open
            return ""
        decodes(out, like=source)
        if compare_packets:
            same_as_input(source, out, cut=cut)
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
        check_code = tool("check", source)[0]
        if code == 3:  # read past damage: FFmpeg's packets are not those
            if not os.path.exists(out):
                return f"{name}: remux exit 3 without output: {err}"
            matroska_is_clean(out)
        elif code not in (0, 2) and code != check_code:
            return f"{name}: remux exit {code}, check exit {check_code}: {err}"
        elif code == 0 or "wrote what was read before it" in err:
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
                same_as_input(source, target, selection=[stream["index"]], cut=code == 1)
                want = packets(source, ("-map", f"0:#{number}"))
                same_packets(dict(enumerate(packets(target).values())),
                             dict(enumerate(want.values())), cut=code == 1)
            except Failure as failure:
                return f"{name}: {failure}"
        return ""

    in_parallel(one, corpus_files())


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


def make_gstreamer(tmp, name, *muxer_options):
    """A file of GStreamer's asfmux (short packets; `streamable=true`: the
    video starts at 3600 s)."""
    path = os.path.join(tmp, name)
    result = run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=75", "!",
                  "video/x-raw,width=176,height=144,framerate=25/1", "!", "avenc_wmv2", "!",
                  "asfmux", "name=m", *muxer_options, "!", "filesink", f"location={path}",
                  "audiotestsrc", "num-buffers=100", "!", "avenc_wmav2", "!", "m."])
    expect(result.returncode == 0, result.stderr.decode())
    return path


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
    expect(code == 1 and err == f"asfdemux: truncated: the input ends at byte {data_at - 10} "
           f"inside the Header Object at byte 0 of Size {data_at}; nothing to repair\n", err)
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

    # One presentation time far out (4,000,000 s; a damaged one, say): the
    # index's entries are spaced wider rather than 4 million of them.
    last = tool("packets", no_index)[1].splitlines()[-1]
    time = int(re.search(r" time=(\d+)", last).group(1))
    far = bytearray(data[:data_end])
    at = far.rindex(time.to_bytes(4, "little"), data_end - 3200)
    far[at:at + 4] = (4_000_000_000).to_bytes(4, "little")
    far_path = os.path.join(tmp, "far.wmv")
    with open(far_path, "wb") as f:
        f.write(far)
    expect(" time=4000000000 " in tool("packets", far_path)[1].splitlines()[-1],
           "the far time is not where it was put")
    out = os.path.join(tmp, "far.fixed.wmv")
    code, _, err = tool("repair", far_path, "-o", out)
    expect(code == 0 and re.search(r"Simple Index Object for stream 1 \((\d+) entries, one every 16 s\)", err)
           and int(re.search(r"\((\d+) entries", err).group(1)) <= 1 << 18, err)
    expect(os.path.getsize(out) < len(far) + 6 * (1 << 18) + 100, f"far: {os.path.getsize(out)} bytes")
    expect(tool("check", out)[:2] == (0, "ok\n"), "far: check")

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
    gst = make_gstreamer(tmp, "gst.wmv")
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
    expect(code == 1 and err == "asfdemux: not an ASF stream: the input starts with GUID "
           "46464952-0000-0000-0000-000000000000, not a Header Object (at byte 0)\n" and
           not os.path.exists(out), err)
    code, _, err = tool("repair", "-f", source, "-o", source)
    expect(code == 2 and "an output never replaces its input" in err, err)
    with open(source, "rb") as f:
        expect(f.read() == data, "input changed")
    broken = bytearray(data)
    broken[data_at + 50 + 3200 * 3] = 0x7F  # an unknown error correction flag
    broken_path = os.path.join(tmp, "broken.wmv")
    with open(broken_path, "wb") as f:
        f.write(broken)
    out = os.path.join(tmp, "broken.fixed.wmv")
    # The damaged packet is left out (its payloads are read past nothing);
    # standard input, read once as a file is, gives the same bytes.
    code, _, err = tool("repair", broken_path, "-o", out)
    expect(code == 0 and "damaged data dropped: 1 packet, 3200 bytes" in err and
           tool("check", out)[0] == 0, err)
    with open(out, "rb") as f:
        from_file = f.read()
    os.remove(out)
    with open(broken_path, "rb") as f:
        code, _, err = tool("repair", "-", "-o", out, stdin=f)
    expect(code == 0 and "damaged data dropped: 1 packet, 3200 bytes" in err, err)
    with open(out, "rb") as f:
        expect(f.read() == from_file, "standard input repaired otherwise than the file")
    os.remove(out)
    # Four bytes lost inside a packet (its Padding_Length reads as a
    # gigabyte), from standard input: the packets after it are found off the
    # grid, the sound payloads of the damaged one kept, within megabytes.
    lost = os.path.join(tmp, "lost.wmv")
    with open(ARGS.sample, "rb") as f:
        sample = f.read()
    with open(lost, "wb") as f:
        f.write(sample[:155603] + sample[155607:])
    out = os.path.join(tmp, "lost.fixed.wmv")
    with open(lost, "rb") as f:
        result = subprocess.run(["/usr/bin/time", "-f", "%M", ARGS.tool, "repair", "-", "-o", out],
                                capture_output=True, stdin=f)
    err = result.stderr.decode()
    peak_kib = int(err.split()[-1])
    expect(result.returncode == 0 and "damaged data dropped: 1 packet, 3196 bytes" in err and
           "sound payloads of the damaged packets kept" in err, err)
    expect(tool("check", out)[:2] == (0, "ok\n"), "the repaired file fails check")
    expect(peak_kib < 64 * 1024, f"repair of a lying Padding_Length: {peak_kib} KiB")
    kept = packets(out)
    whole = packets(ARGS.sample)
    for stream, objects in kept.items():
        expect(all(o in whole[stream] for o in objects), f"stream {stream}: an object not in the input")
    expect(sum(map(len, kept.values())) >= sum(map(len, whole.values())) - 4,
           f"{sum(map(len, kept.values()))} of {sum(map(len, whole.values()))} objects")
    os.remove(out)
    no_leftovers(tmp, os.listdir(tmp))


# Every command that writes a file, as (name, arguments before the input, output name).
WRITERS = [
    ("remux", ["remux"], "out.mkv"),
    ("extract wav", ["extract", "-s", "2", "--format", "wav"], "out.wav"),
    ("extract mkv", ["extract", "-s", "1", "--format", "mkv"], "out.mkv"),
    ("extract raw", ["extract", "-s", "1", "--format", "raw"], "out.bin"),
    ("repair", ["repair"], "out.asf"),
    ("plot", ["plot"], "out.svg"),
]


def case_same_file(tmp):
    """No command writes over its input: not by its name, a symlink, a hard
    link, a raw output's .codec beside it, or standard input's file; with -f
    or without. Each is refused (exit 2) and the input is left as it was."""
    source = os.path.join(tmp, "in.wmv")
    shutil.copy(ARGS.sample, source)
    with open(source, "rb") as f:
        original = f.read()
    os.symlink("in.wmv", os.path.join(tmp, "link.wmv"))
    os.link(source, os.path.join(tmp, "hard.wmv"))
    os.link(source, os.path.join(tmp, "sidecar.bin.codec"))
    cases = []
    for label, args, _ in WRITERS:
        force = [] if label == "plot" else ["-f"]
        for name in ("in.wmv", "link.wmv", "hard.wmv"):
            for flags in ([], force):
                cases.append((f"{label} -o {name} {' '.join(flags)}",
                              [*args, *flags, "-o", name, "in.wmv"], None))
            cases.append((f"{label} -o {name} from standard input",
                          [*args, *force, "-o", name, "-"], source))
    cases.append(("extract raw beside its .codec",
                  ["extract", "-s", "1", "--format", "raw", "-f", "-o", "sidecar.bin", "in.wmv"],
                  None))
    before = set(os.listdir(tmp))

    def one(case):
        label, args, stdin_path = case
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        try:
            code, _, err = tool(*args, cwd=tmp, stdin=stdin)
        finally:
            if stdin_path:
                stdin.close()
        if code != 2 or "is the input; an output never replaces its input" not in err:
            return f"{label}: exit {code}: {err!r}"
        return ""

    in_parallel(one, cases)
    with open(source, "rb") as f:
        expect(f.read() == original, "the input changed")
    expect(os.path.islink(os.path.join(tmp, "link.wmv")), "the symlink was replaced")
    expect(set(os.listdir(tmp)) == before, f"files left: {set(os.listdir(tmp)) - before}")


def case_interrupt(tmp):
    """SIGINT or SIGTERM while a writing command waits on a stalled pipe: it
    ends at once with exit 2, says it was interrupted, and leaves nothing."""
    import array
    import fcntl
    import signal
    import termios
    import time
    with open(ARGS.sample, "rb") as f:
        head = f.read(60000)

    def one(case):
        (label, args, name), sig = case
        work = os.path.join(tmp, f"{label.replace(' ', '_')}-{sig.name}")
        os.mkdir(work)
        process = subprocess.Popen([ARGS.tool, *args, "-o", name, "-"], cwd=work,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        process.stdin.write(head)
        process.stdin.flush()
        # Stalled: the pipe stays open with nothing more in it. Signal once
        # the pipe is empty (the tool then blocks in its next read).
        deadline = time.monotonic() + 10
        waiting = array.array("i", [1])
        while time.monotonic() < deadline:
            fcntl.ioctl(process.stdin.fileno(), termios.FIONREAD, waiting)
            if waiting[0] == 0:
                break
            time.sleep(0.01)
        time.sleep(0.1)
        process.send_signal(sig)
        try:
            _, err = process.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            return f"{label} {sig.name}: still running 10 s after the signal"
        finally:
            process.stdin.close()
        err = err.decode(errors="replace")
        want = f"asfdemux: interrupted after {len(head)} bytes of input; nothing written\n"
        if process.returncode != 2 or err != want:
            return f"{label} {sig.name}: exit {process.returncode}, {err!r}, expected {want!r}"
        if os.listdir(work):
            return f"{label} {sig.name}: left {os.listdir(work)}"
        return ""

    cases = [(w, sig) for w in WRITERS for sig in (signal.SIGINT, signal.SIGTERM)]
    in_parallel(one, cases, workers=len(cases))


def case_exit_codes(tmp):
    """Every corpus file, the sample and a file that is no ASF, whole and cut
    at fixed points (in the header too): remux and extract exit 1 whenever
    check calls the input bad (never 2, the code of usage and I/O errors, but
    for a refusal the whole file gets as well), say what check says when they
    write nothing, and leave an output only when they say so; repair tells a
    bad start of the input as check does; plot exits as check does and draws
    no picture of what is no ASF."""
    not_asf = os.path.join(tmp, "not-asf.wmv")
    with open(not_asf, "wb") as f:
        f.write(b"<html><body>404 Not Found</body></html>\n" * 40)
    empty = os.path.join(tmp, "empty.wmv")
    open(empty, "wb").close()
    sources = corpus_files() + [ARGS.sample, not_asf, empty]

    def test(where, path, work, data, whole, refusals):
        problems = []
        check_code, check_out, _ = tool("check", path)
        verdict = check_out.split(":")[0].strip()
        for args, out in ((["remux"], "o.mkv"), (["extract", "-s", "1"], "o.mkv"),
                          (["extract", "-s", "2"], "o.wav")):
            code, _, err = tool(*args, "-q", path, "-o", os.path.join(work, out))
            command = f"{where}: {' '.join(args)}"
            wrote = os.path.exists(os.path.join(work, out))
            # What the whole file is refused for is a usage error, cut or not.
            if whole and code == 2:
                refusals[tuple(args)] = err
            usage = code == 2 and refusals.get(tuple(args)) == err
            # Read past damage, the command gives what was sound and exits 3.
            if check_code == 1 and code not in (1, 3) and not usage:
                problems.append(f"{command}: exit {code}, check says {check_out.strip()}: {err}")
            if code == 1 and not wrote and not err.startswith(f"asfdemux: {verdict}") and \
                    check_code == 1:
                problems.append(f"{command}: {err!r}, check says {check_out.strip()!r}")
            if wrote != (code in (0, 3) or "wrote what was read before it" in err):
                problems.append(f"{command}: exit {code}, output {'left' if wrote else 'missing'}"
                                f": {err!r}")
            if wrote:
                os.remove(os.path.join(work, out))
        # repair fails only on what it cannot mend, before the packets in
        # the words of check.
        fixed = os.path.join(work, "o.asf")
        code, _, err = tool("repair", "-q", path, "-o", fixed)
        if code not in (0, 1) or os.path.exists(fixed) != (code == 0) or (
                code == 1 and verdict in ("empty", "not an ASF stream") and
                not err.startswith(f"asfdemux: {verdict}")) or (
                len(data) <= 500 and check_code == 1 and code == 1 and
                not err.startswith(f"asfdemux: {verdict}")):
            problems.append(f"{where}: repair exit {code}: {err!r}, check says "
                            f"{check_out.strip()!r}")
        if os.path.exists(fixed):
            os.remove(fixed)
        # plot draws a broken or cut ASF input (and says so), nothing else.
        svg = os.path.join(work, "o.svg")
        code, _, err = tool("plot", "-q", path, "-o", svg)
        drawn = verdict not in ("not an ASF stream", "empty")
        # (Read past damage it exits 3 where check says 1.)
        if (code != check_code and (code, check_code) != (3, 1)) or os.path.exists(svg) != drawn:
            problems.append(f"{where}: plot exit {code} (check {check_code}), "
                            f"picture {'left' if os.path.exists(svg) else 'missing'}: {err!r}")
        if os.path.exists(svg):
            os.remove(svg)
        return problems

    over_cuts(tmp, sources,
              lambda n: sorted({c for c in (n, 22, 500, n // 3, n * 5 // 7) if c <= n}, reverse=True),
              test)


FILE_PROPERTIES_GUID = bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365")
DATA_OBJECT_GUID = bytes.fromhex("3626b2758e66cf11a6d900aa0062ce6c")


def repair_fields(data):
    """(start, end) of the fields repair may set, the end of the Data Object,
    and the Preroll in seconds; None when the layout is not found."""
    header_size = int.from_bytes(data[16:24], "little")
    fp = data.find(FILE_PROPERTIES_GUID, 30, header_size)
    if fp < 0 or len(data) < header_size + 50 or \
            data[header_size:header_size + 16] != DATA_OBJECT_GUID:
        return None
    fields = [(fp + a, fp + a + n) for a, n in ((40, 8), (56, 8), (64, 8), (72, 8), (88, 4))]
    fields += [(header_size + 16, header_size + 24), (header_size + 40, header_size + 48)]
    data_end = header_size + int.from_bytes(data[header_size + 16:header_size + 24], "little")
    preroll = int.from_bytes(data[fp + 80:fp + 88], "little") / 1000
    return fields, data_end, preroll


def case_repair_cuts(tmp):
    """repair of every corpus file and of files made here, whole and cut at
    fixed points: the output passes check; its duration is within one frame
    of what it keeps (to the start of a last partial object a cut left; a
    second more for a whole file whose duration repair left alone); it is at
    most the input plus an index of one entry per second; the bytes outside
    the fields repair sets are the input's; and it says "nothing needed
    fixing" exactly when the output is the input byte for byte."""
    made = make_inputs(tmp)
    sources = corpus_files() + [made["wmv2_wmav2"], made["wmv1_only"], made["pcm"],
                                make_gstreamer(tmp, "gst.wmv"),
                                make_gstreamer(tmp, "gst-streamable.wmv", "streamable=true")]

    def test(_where, path, work, data, _whole, _memo):
        out = os.path.join(work, "out.asf")
        code, _, err = tool("repair", path, "-o", out)
        if code != 0:
            return [f"exit {code} and an output: {err}"] if os.path.exists(out) else []
        try:
            with open(out, "rb") as f:
                repaired = f.read()
            nothing = "nothing needed fixing" in err
            expect(nothing == (repaired == data),
                   f"says {err.strip()!r}, the output is "
                   f"{'' if repaired == data else 'not '}the input")
            check_code, check_out, _ = tool("check", out)
            expect(check_code == 0, f"check: {check_out.strip()}")
            layout_out = repair_fields(repaired)
            expect(layout_out is not None, "no Data Object in the output")
            fields, data_end, preroll = layout_out
            # The bytes kept, but for the fields repair sets (and short
            # packets it padded, or packets whose padding it mended).
            kept = bytearray(repaired[:data_end])
            original = bytearray(data[:min(len(data), data_end)])
            if "short packets padded" not in err and "Padding_Length mended" not in err:
                for a, b in fields:
                    kept[a:b] = bytes(b - a)
                    original[a:b] = bytes(b - a)[:max(0, len(original) - a)]
                expect(kept[:len(original)] == original[:len(kept)],
                       "bytes outside the fields repair sets differ")
            kinds = {}
            timing = stream_timing(out, kinds)
            videos = [k for k in kinds.values() if k == "video"]
            # Play_Duration less Preroll: where the file says its content ends.
            fp = repaired.find(FILE_PROPERTIES_GUID)
            duration = max(0.0, int.from_bytes(repaired[fp + 64:fp + 72], "little") / 1e7 -
                           preroll)
            if timing:
                end = max(t[1] for t in timing.values())
                frame = max(t[2] for t in timing.values()) + 0.002
                # Left as it was (repair sets a whole file's only when it ends
                # before the content or more than a second after).
                low, high = end - frame, end + frame + (0 if "Play_Duration" in err else 1.0)
                if duration > high:
                    # A cut may leave the start of a last object, which
                    # ffmpeg does not give out: the library's payloads show it.
                    last_payload = max([json.loads(line).get("pts_ms") or 0 for line in
                                        tool("packets", "--json", out)[1].splitlines()] + [0])
                    high = max(end, last_payload / 1000) + frame
                expect(low <= duration <= high,
                       f"Play_Duration less Preroll {duration:.3f} s for content ending at "
                       f"{end:.3f} s (frame {frame:.3f} s)")
            # An entry per second of the content (and of up to a minute before it).
            span = max(t[1] for t in timing.values()) - min(t[0] for t in timing.values()) \
                if timing else duration
            index_bound = len(videos) * (56 + 6 * (int(span + preroll) + 64))
            expect(len(repaired) <= len(data) + index_bound,
                   f"{len(repaired)} bytes from {len(data)} (index bound {index_bound})")
        finally:
            os.remove(out)
        return []

    over_cuts(tmp, sources,
              lambda n: [int(n * fraction) for fraction in (1.0, 0.93, 0.64, 0.37)], test)


def damaged_copies(data):
    """(name, bytes) of the damage people bring to repair: a sector of zeros,
    a hole an unfinished download leaves, an inverted byte at a packet's
    start, 100 bytes lost from the middle, the last packet's first byte inverted."""
    header_size = int.from_bytes(data[16:24], "little")
    fp = data.find(FILE_PROPERTIES_GUID, 30, header_size)
    packet_size = int.from_bytes(data[fp + 92:fp + 96], "little")
    start = header_size + 50
    data_end = header_size + int.from_bytes(data[header_size + 16:header_size + 24], "little")
    if data_end <= start or data_end > len(data):  # a capture's Data Object: to the end
        data_end = len(data)
    packets = (data_end - start) // packet_size
    middle = len(data) // 2

    def changed(at, length, value=None):
        out = bytearray(data)
        out[at:at + length] = bytes(length) if value is None else value
        return bytes(out)
    sector = middle & ~4095
    inverted = start + packets // 2 * packet_size
    last = start + (packets - 1) * packet_size
    return [("sector", changed(sector, 4096)),
            ("hole", changed(len(data) // 3, min(65536, len(data) // 3))),
            ("inverted", changed(inverted, 1, bytes([data[inverted] ^ 0xFF]))),
            ("lost", data[:middle] + data[middle + 100:]),
            ("last packet", changed(last, 1, bytes([data[last] ^ 0xFF])))]


def media_objects(path, whole_only=False):
    """Counter of (stream, size, md5) of every packet ffmpeg reads, None when
    it reads none. whole_only: of a file cut short, not the last of each
    stream (ffmpeg gives out what the cut left of it)."""
    result = run(["ffmpeg", "-nostdin", "-v", "quiet", "-i", path, "-map", "0", "-c", "copy",
                  "-f", "framemd5", "-"])
    found = [(int(f[0]), int(f[4]), f[5]) for f in
             ([x.strip() for x in line.split(",")] for line in result.stdout.decode().splitlines()
              if line and not line.startswith("#"))]
    if whole_only and tool("check", path)[1].startswith("truncated"):
        last = {o[0]: i for i, o in enumerate(found)}
        found = [o for i, o in enumerate(found) if last[o[0]] != i]
    return collections.Counter(found) or None


def asfdemux_objects(path, work):
    """Counter of (stream, size, md5) of every media object asfdemux reads
    (the lengths of `packets --objects`, the bytes of `extract --format raw`)."""
    import hashlib
    lengths = {}
    for line in tool("packets", "--objects", "--json", path)[1].splitlines():
        record = json.loads(line)
        lengths.setdefault(record["stream"], []).append(record["length"])
    found = collections.Counter()
    for stream, sizes in lengths.items():
        raw = os.path.join(work, f"stream{stream}.bin")
        tool("extract", "-q", "-f", "-s", str(stream), "--format", "raw", path, "-o", raw)
        with open(raw, "rb") as f:
            data = f.read()
        for name in (raw, raw + ".codec"):
            if os.path.exists(name):
                os.remove(name)
        at = 0
        for size in sizes:
            found[(stream, size, hashlib.md5(data[at:at + size]).hexdigest())] += 1
            at += size
    return found


def repair_damaged(source, kind, damaged, work, sound, sound_ours):
    """repair of one damaged copy: its figures (media objects of the
    undamaged file, byte-exact in ffmpeg's reading of the damaged copy, in
    ffmpeg's and asfdemux's reading of the repaired one, and those not in the
    undamaged file) and the problems found: the output must pass check,
    ffprobe must find its duration, and it must hold no media object the
    undamaged file does not, and at least as many whole ones as ffmpeg keeps."""
    where = f"{os.path.basename(source)}, {kind}"
    path, out = os.path.join(work, "damaged.asf"), os.path.join(work, "out.asf")
    with open(path, "wb") as f:
        f.write(damaged)
    code, _, err = tool("repair", path, "-o", out)
    figures = {"objects": sum(sound.values()), "ffmpeg": 0, "ffmpeg_changed": 0, "ours": 0,
               "objects_asfdemux": sum(sound_ours.values()), "ours_asfdemux": 0, "changed": 0,
               "changed_asfdemux": 0}
    ffmpeg = media_objects(path)
    figures["ffmpeg"] = sum((sound & ffmpeg).values()) if ffmpeg else 0
    figures["ffmpeg_changed"] = sum(ffmpeg.values()) - figures["ffmpeg"] if ffmpeg else 0
    problems = []
    if code != 0:
        problems.append(f"{where}: repair exit {code}: {err.strip()}")
        return figures, problems
    try:
        check_code, check_out, _ = tool("check", out)
        if check_code != 0:
            problems.append(f"{where}: check: {check_out.strip()}")
        if run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                out]).stdout.strip() in (b"", b"N/A"):
            problems.append(f"{where}: ffprobe finds no duration")
        kept = media_objects(out) or collections.Counter()
        figures["ours"] = sum((sound & kept).values())
        figures["changed"] = sum(kept.values()) - figures["ours"]
        ours = asfdemux_objects(out, work)
        figures["ours_asfdemux"] = sum((sound_ours & ours).values())
        figures["changed_asfdemux"] = sum(ours.values()) - figures["ours_asfdemux"]
        if figures["changed"] or figures["changed_asfdemux"]:
            problems.append(f"{where}: {figures['changed']} media objects not in the input "
                            f"({figures['changed_asfdemux']} read by asfdemux)")
        if figures["ours"] < figures["ffmpeg"]:
            problems.append(f"{where}: {figures['ours']} whole media objects (asfdemux reads "
                            f"{figures['ours_asfdemux']}), ffmpeg keeps {figures['ffmpeg']} "
                            f"of {figures['objects']}")
    finally:
        os.remove(out)
    return figures, problems


def repair_damage_over(tmp, sources):
    """repair_damaged() over every damaged copy of each source, in parallel:
    (source name, kind, figures) and the problems."""
    def one(source):
        work = os.path.join(tmp, os.path.basename(source) + ".damage")
        os.mkdir(work)
        with open(source, "rb") as f:
            data = f.read()
        sound = media_objects(source, whole_only=True)
        results, problems = [], []
        if sound is None:  # nothing ffmpeg reads: no figure to compare
            os.rmdir(work)
            return results, problems
        try:
            copies = damaged_copies(data)
        except (IndexError, ZeroDivisionError):  # no data packets to damage
            os.rmdir(work)
            return results, problems
        sound_ours = asfdemux_objects(source, work)
        for kind, damaged in copies:
            if damaged == data:
                continue
            figures, found = repair_damaged(source, kind, damaged, work, sound, sound_ours)
            results.append((os.path.basename(source), kind, figures))
            problems += found
        os.remove(os.path.join(work, "damaged.asf"))
        return results, problems

    with concurrent.futures.ThreadPoolExecutor(min(4, os.cpu_count() or 2)) as pool:
        done = list(pool.map(one, sources))
    return [r for rs, _ in done for r in rs], [p for _, ps in done for p in ps]


def case_repair_damage(tmp):
    """repair of damaged copies of the sample and of corpus files keeps the
    sound payloads of damaged packets: the output passes check, ffprobe
    reads it, every media object in it is one of the undamaged file's, byte
    for byte (none with a hole), and it holds at least as many as ffmpeg
    keeps of the damaged copy, read by ffmpeg and by asfdemux."""
    names = ("fatesuite-wmv8_x8intra.wmv", "fatesuite-g2m2.asf", "debian-mimetype-asf.asf",
             "winus-ladybug.wmv", "wincs-glass.wmv")
    sources = [ARGS.sample] + [os.path.join(ARGS.corpus, n) for n in names]
    results, problems = repair_damage_over(tmp, sources)
    expect(not problems, "\n".join(problems))
    expect(len(results) == 5 * len(sources), f"{len(results)} cases")


def case_repair_damage_table(tmp):
    """By hand (not in CTest, a few minutes): repair_damaged() over every
    corpus file, each case and the sums for docs/robustness.md."""
    results, problems = repair_damage_over(tmp, corpus_files())
    totals = collections.defaultdict(lambda: collections.Counter())
    for name, kind, figures in results:
        print(f"{name}: {kind}: {figures}")
        totals[kind].update(figures)
        totals[kind]["cases"] += 1
        totals[kind]["below"] += figures["ours"] < figures["ffmpeg"]
    print("| Damage | Cases | Media objects | FFmpeg: byte-exact (changed) | repair, read by "
          "ffprobe: byte-exact (changed) | cases below FFmpeg | read by asfdemux: byte-exact of |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for kind, t in totals.items():
        print(f"| {kind} | {t['cases']} | {t['objects']:,} | {t['ffmpeg']:,} "
              f"({t['ffmpeg_changed']:,}) | {t['ours']:,} ({t['changed']:,}) | {t['below']} | "
              f"{t['ours_asfdemux']:,} of {t['objects_asfdemux']:,} |")
    print("\n".join(problems))


def case_matroska_limits(tmp):
    """What Matroska cannot hold is left out and said, and what a muxer
    mislabelled is written as it is: a video of 0x0 pixels (remux writes the
    rest, extract refuses with exit 1); MP3 that VLC tagged 0x0050 (A_MPEG/L3,
    decoded as the input is, and extract takes it as .mp3); 20,000 markers
    (10,000 chapters); a JFIF stream. WAV to a pipe ends with its data, no pad
    byte."""
    import struct
    import uuid
    with open(ARGS.sample, "rb") as f:
        plain_sample = f.read()
    sample = bytearray(plain_sample)
    # The sample's video stream said to be 0x0 (its Stream Properties and
    # its BITMAPINFOHEADER).
    stream_properties = bytes.fromhex("9107dcb7b7a9cf118ee600c00c205365")
    video_type = bytes.fromhex("c0ef19bc4d5bcf11a8fd00805f5c442b")
    at = sample.find(stream_properties)
    while sample[at + 24:at + 40] != video_type:
        at = sample.find(stream_properties, at + 1)
    struct.pack_into("<II", sample, at + 78, 0, 0)
    struct.pack_into("<ii", sample, at + 78 + 15, 0, 0)
    zero = os.path.join(tmp, "zero.wmv")
    with open(zero, "wb") as f:
        f.write(sample)
    out = os.path.join(tmp, "zero.mkv")
    code, _, err = tool("remux", "-q", zero, "-o", out)
    expect(code == 0 and err == "asfdemux: stream 1 left out: its pictures are 0x0 pixels\n", err)
    report = matroska_is_clean(out)
    expect([t["type"] for t in report["tracks"]] == ["audio"], f"tracks {report['tracks']}")
    code, _, err = tool("extract", "-s", "1", zero, "-o", os.path.join(tmp, "zero1.mkv"))
    expect(code == 1 and err == "asfdemux: stream 1 cannot be written as a Matroska track: its "
           "pictures are 0x0 pixels\n" and not os.path.exists(os.path.join(tmp, "zero1.mkv")), err)

    # A JFIF stream: left out, and said with -q too.
    jfif = bytearray(plain_sample)
    at = jfif.find(video_type)
    jfif[at:at + 16] = uuid.UUID("B61BE100-5B4E-11CF-A8FD-00805F5C442B").bytes_le
    jfif_path = os.path.join(tmp, "jfif.wmv")
    with open(jfif_path, "wb") as f:
        f.write(jfif)
    code, _, err = tool("remux", "-q", jfif_path, "-o", os.path.join(tmp, "jfif.mkv"))
    expect(code == 0 and err == "asfdemux: stream 1 left out: it holds JFIF images, neither "
           "audio nor video\n", err)

    # VLC's ASF muxer, as an unprivileged user.
    shared = tempfile.mkdtemp(prefix="asfdemux-vlc-")
    try:
        os.chmod(shared, 0o777)
        source = os.path.join(shared, "src.mkv")
        result = run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                      "testsrc=size=176x144:rate=25:duration=2", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=44100:duration=2", "-c:v", "mpeg4",
                      "-c:a", "libmp3lame", "-b:a", "96k", source])
        expect(result.returncode == 0, result.stderr.decode())
        os.chmod(source, 0o644)
        vlc = os.path.join(shared, "vlc.asf")
        user = [] if os.getuid() != 0 else ["setpriv", "--reuid", "nobody", "--regid", "nogroup",
                                            "--clear-groups"]
        subprocess.run([*user, "cvlc", "-I", "dummy", "--play-and-exit", source, "--sout",
                        f"#std{{access=file,mux=asf,dst={vlc}}}", "vlc://quit"],
                       capture_output=True, timeout=60, stdin=subprocess.DEVNULL,
                       env={"PATH": os.environ["PATH"], "HOME": shared})
        expect(os.path.exists(vlc), "VLC wrote no ASF file")
        expect("MPEG audio (0x0050)" in tool("info", vlc)[1], "VLC's MP3 is no longer 0x0050")
        out = os.path.join(tmp, "vlc.mkv")
        code, _, err = tool("remux", "-q", vlc, "-o", out)
        expect(code == 0, err)
        report = matroska_is_clean(out)
        audio = [t for t in report["tracks"] if t["type"] == "audio"]
        expect(audio and audio[0]["properties"]["codec_id"] == "A_MPEG/L3", f"tracks {audio}")
        index = [s["index"] for s in probe(vlc)["streams"] if s["codec_type"] == "audio"][0]
        out_index = [s["index"] for s in probe(out)["streams"] if s["codec_type"] == "audio"][0]
        expect(decoded_md5(out, out_index) == decoded_md5(vlc, index) is not None,
               "the MP3 decodes otherwise")
        mp3 = os.path.join(tmp, "vlc.mp3")
        number = [s["number"] for s in json.loads(tool("info", "--json", vlc)[1])["streams"]
                  if s["type"] == "audio"][0]
        code, _, err = tool("extract", "-q", "-s", str(number), vlc, "-o", mp3)
        expect(code == 0 and probe(mp3)["streams"][0]["codec_name"] == "mp3", err)
    finally:
        shutil.rmtree(shared, ignore_errors=True)

    # 20,000 markers: 10,000 chapters, and a word for the rest.
    marker_guid = uuid.UUID("F487CD01-A951-11CF-8EE6-00C00C205365").bytes_le
    reserved = uuid.UUID("4CFEDB20-75F6-11CF-9C0F-00A0C90349CB").bytes_le
    description = "M\0".encode("utf-16-le")
    entries = b"".join(struct.pack("<QQHIII", 0, 31000000 + i * 1000, 0, 0, 0, 2) + description
                       for i in range(20000))
    body = reserved + struct.pack("<IHH", 20000, 0, 0) + entries
    with open(ARGS.sample, "rb") as f:
        plain = f.read()
    header_size = int.from_bytes(plain[16:24], "little")
    marker = marker_guid + struct.pack("<Q", 24 + len(body)) + body
    marked = bytearray(plain[:header_size] + marker + plain[header_size:])
    struct.pack_into("<QI", marked, 16, header_size + len(marker),
                     int.from_bytes(plain[24:28], "little") + 1)
    markers = os.path.join(tmp, "markers.wmv")
    with open(markers, "wb") as f:
        f.write(marked)
    out = os.path.join(tmp, "markers.mkv")
    code, _, err = tool("remux", "-q", markers, "-o", out)
    expect(code == 0 and err == "asfdemux: markers past the first 10000 left out of the "
           "chapters\n", err)
    chapters = json.loads(run(["ffprobe", "-v", "error", "-show_chapters", "-of", "json",
                               out]).stdout)["chapters"]
    expect(len(chapters) == 10000, f"{len(chapters)} chapters")

    # WAV of an odd number of bytes to a pipe.
    odd = os.path.join(tmp, "odd.asf")
    result = run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                  "sine=sample_rate=11025:duration=1", "-c:a", "pcm_u8", "-f", "asf", odd])
    expect(result.returncode == 0, result.stderr.decode())
    result = subprocess.run([ARGS.tool, "extract", "-q", "-s", "1", "-o", "-", odd],
                            capture_output=True)
    data_at = result.stdout.find(b"data") + 8
    expect(result.returncode == 0 and len(result.stdout) - data_at == 11025,
           f"{len(result.stdout) - data_at} bytes of data for 11025")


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
