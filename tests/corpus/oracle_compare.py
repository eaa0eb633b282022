#!/usr/bin/python3
"""`asfdemux info --json` against ffprobe and mutagen on every corpus file.

For every file ffprobe reads: stream count, and per stream its type, codec
tag, language, sample rate, channels, bits, width, height and frame rate, and
the file's duration agree with ffprobe (within its rounding); every tag
mutagen finds (title, author, copyright, description, rating and the WM/
attributes of every tag object, per stream too) is in the model with the same
value, and the model has no string, integer or boolean tag mutagen lacks.
The differences that are known are listed in KNOWN with their reason (and
explained in docs/compatibility.md); a known difference that goes away fails
too, so that the table stays true.

    oracle_compare.py ASFDEMUX CORPUS_DIR
"""
import json
import os
import struct
import subprocess
import sys
import uuid
from concurrent.futures import ThreadPoolExecutor

import mutagen.asf

# file -> {difference: reason}. A difference is "what: ours vs theirs".
CUT = ("cut short: FFmpeg's duration is the time of the data present, the model's what File "
       "Properties declare (Play_Duration - Preroll)")
FEW = ("FFmpeg estimates the duration from the few packets present; File Properties declare "
       "Play_Duration - Preroll")
RATE = ("no Average_Time_Per_Frame in the file (no Extended Stream Properties): FFmpeg guesses "
        "its rate from packet times")
ID3_COVER = ("the cover is an APIC frame of an ID3v2 tag stored as the ID3 attribute: FFmpeg "
             "reads ID3 frames, the model shows the attribute's bytes")
LIBRARY_COVER = "the WM/Picture is in the Metadata Library Object, where FFmpeg does not look"
KNOWN = {
    "atl-classes1and6.wma": {
        "stream 1 duration: 211.133 vs 0.118": CUT,
        "file duration: 211.133 vs 0.118": CUT,
    },
    "debian-mimetype-asf.asf": {
        "stream 1 frame rate: none vs 30/1": RATE,
    },
    "fatesuite-beethovens_9th-1_small.wma": {
        "stream 1 duration: 75.649 vs 2.642": CUT,
        "file duration: 75.649 vs 2.642": CUT,
    },
    "fatesuite-bug821-2.asf": {
        "stream 1 frame rate: none vs 49/6": RATE,
    },
    "fatesuite-latin_192_mulitchannel_cut.wma": {
        "stream 1 duration: 65.079 vs 1.120": CUT,
        "file duration: 65.079 vs 1.120": CUT,
    },
    "fatesuite-luckynight-partial.wma": {
        "stream 1 duration: 60.480 vs 9.631": CUT,
        "file duration: 60.480 vs 9.631": CUT,
    },
    "fatesuite-wma_with_id3_apic_trimmed.wma": {
        "pictures: 0 vs 1": ID3_COVER,
        "stream 1 duration: 286.904 vs 22.409": CUT,
        "file duration: 286.904 vs 22.409": CUT,
    },
    "fatesuite-wma_with_metadata_library_object_tag_trimmed.wma": {
        "stream 1 duration: 198.199 vs 7.426": CUT,
        "file duration: 198.199 vs 7.426": CUT,
    },
    "fatesuite-wmv_drm.wmv": {
        "stream 1 duration: 34.875 vs 5.804": CUT,
        "stream 2 duration: 34.875 vs 5.804": CUT,
        "file duration: 34.875 vs 5.804": CUT,
    },
    "hachoir-matrix_ping_pong.wmv": {
        "stream 4 frame rate: none vs 15/1": RATE,
    },
    "kfilemetadata-test.wma": {
        "stream 1 duration: 1.025 vs 1.200": FEW,
        "file duration: 1.025 vs 1.200": FEW,
    },
    "musicmetadata-asf.wma": {
        "stream 1 duration: 243.306 vs 1.149": CUT,
        "file duration: 243.306 vs 1.149": CUT,
    },
    "musicmetadata-musicbrainz_-_beth_hart_-_sinners_prayer.wma": {
        "pictures: 1 vs 0": LIBRARY_COVER,
    },
    "mutagen-issue_29.wma": {
        "stream 1 duration: 40.613 vs 1.662": CUT,
        "file duration: 40.613 vs 1.662": CUT,
    },
    "picard-test.wmv": {
        "stream 1 frame rate: none vs 25/1": RATE,
    },
    "tinytag-lossless.wma": {
        "stream 1 duration: 43.133 vs 0.006": CUT,
        "file duration: 43.133 vs 0.006": CUT,
    },
    "tinytag-wma_invalid_track_number.wma": {
        "stream 1 duration: 2.141 vs 0.200": FEW,
        "file duration: 2.141 vs 0.200": FEW,
    },
    "wincs-glass.wmv": {
        "stream 2 frame rate: none vs 15/1": RATE,
    },
    "wincs-rendering.asf": {
        "stream 2 type: data vs none": "a binary media stream (ASF_Binary_Media): ffprobe gives it no codec type",
    },
}

HEADER_OBJECT = "75B22630-668E-11CF-A6D9-00AA0062CE6C"
HEADER_EXTENSION = "5FBF03B5-A92E-11CF-8EE3-00C00C205365"
STREAM_PROPERTIES = "B7DC0791-A9B7-11CF-8EE6-00C00C205365"
EXTENDED_STREAM_PROPERTIES = "14E6A5CB-C672-4332-8399-A96952065B5A"

# RFC 1766 primary tags as FFmpeg turns them into ISO 639-2/B.
ISO_639_2 = {"en": "eng", "fr": "fre", "de": "ger", "ja": "jpn", "pt": "por", "es": "spa",
             "it": "ita", "pl": "pol", "nl": "dut", "sv": "swe", "zh": "chi", "ko": "kor",
             "ru": "rus"}


def guid_text(b):
    return str(uuid.UUID(bytes_le=bytes(b))).upper()


def stream_order(path):
    """Stream numbers in the order of their Stream Properties Objects in the
    header, embedded ones (in Extended Stream Properties) included: the order
    in which FFmpeg numbers its streams."""
    with open(path, "rb") as f:
        head = f.read(1 << 20)
    order = []

    def walk(start, end):
        offset = start
        while offset + 24 <= min(end, len(head)):
            guid = guid_text(head[offset:offset + 16])
            size = struct.unpack_from("<Q", head, offset + 16)[0]
            if size < 24:
                return
            body = offset + 24
            if guid == HEADER_EXTENSION:
                walk(body + 22, offset + size)
            elif guid == STREAM_PROPERTIES and body + 50 <= len(head):
                order.append(struct.unpack_from("<H", head, body + 48)[0] & 0x7F)
            elif guid == EXTENDED_STREAM_PROPERTIES and body + 64 <= len(head):
                names, systems = struct.unpack_from("<HH", head, body + 60)
                at = body + 64
                for _ in range(names):
                    if at + 4 > len(head):
                        return
                    at += 4 + struct.unpack_from("<H", head, at + 2)[0]
                for _ in range(systems):
                    if at + 22 > len(head):
                        return
                    at += 22 + struct.unpack_from("<I", head, at + 18)[0]
                if at + 24 <= offset + size and guid_text(head[at:at + 16]) == STREAM_PROPERTIES:
                    order.append(struct.unpack_from("<H", head, at + 24 + 48)[0] & 0x7F)
            offset += size

    if len(head) >= 30 and guid_text(head[:16]) == HEADER_OBJECT:
        walk(30, struct.unpack_from("<Q", head, 16)[0])
    return order


def run_json(args):
    result = subprocess.run(args, capture_output=True)
    try:
        return json.loads(result.stdout)
    except ValueError:
        return None


def value_text(value):
    """A model attribute value as mutagen's str() gives it; None for bytes and
    GUIDs, which are not compared."""
    kind = value["type"]
    if kind == "string":
        return value["text"]["text"]
    if kind == "boolean":
        return "True" if value["boolean"] else "False"
    if kind in ("dword", "qword", "word"):
        return str(value["number"])
    return None


def mutagen_text(attribute):
    if isinstance(attribute, (mutagen.asf.ASFByteArrayAttribute, mutagen.asf.ASFGUIDAttribute)):
        return None
    text = str(attribute)
    if isinstance(attribute, mutagen.asf.ASFUnicodeAttribute):
        text = text.rstrip("\0")
    return text


def compare_streams(path, model, probe, diffs):
    ours = {s["number"]: s for s in model["streams"]}
    numbers = [n for n in stream_order(path) if n in ours]
    # FFmpeg shows each WM/Picture as a stream of its own, after the others.
    pictures = [s for s in probe.get("streams", [])
                if (s.get("disposition") or {}).get("attached_pic")]
    if len(pictures) != len(model["pictures"]):
        diffs.append(f"pictures: {len(model['pictures'])} vs {len(pictures)}")
    theirs = [s for s in probe.get("streams", []) if s not in pictures]
    if len(numbers) != len(theirs):
        diffs.append(f"stream count: {len(numbers)} vs {len(theirs)}")
        return
    for number, ff in zip(numbers, theirs):
        s = ours[number]
        where = f"stream {number}"

        def differ(what, mine, their):
            if mine != their:
                diffs.append(f"{where} {what}: {mine} vs {their}")

        kind = {"audio": "audio", "video": "video"}.get(s["type"], "data")
        differ("type", kind, ff.get("codec_type", "none"))
        if "start_time" in ff and s["totals"]["first_pts_ms"] is not None:
            differ("start time", f"{s['totals']['first_pts_ms'] / 1000:.3f}",
                   f"{float(ff['start_time']):.3f}")
        if "duration" in ff and model["properties"]["present"]:
            differ("duration", f"{model['properties']['duration_ms'] / 1000:.3f}",
                   f"{float(ff['duration']):.3f}")
        tag = int(ff.get("codec_tag", "0x0"), 16)
        if s["audio"]:
            a = s["audio"]
            differ("codec tag", a["format_tag"], tag)
            differ("sample rate", a["samples_per_second"], int(ff.get("sample_rate", 0)))
            differ("channels", a["channels"], ff.get("channels"))
            if ff.get("bits_per_sample"):
                differ("bits", a["bits_per_sample"], ff["bits_per_sample"])
        if s["video"]:
            v = s["video"]
            differ("codec tag", v["compression_id"], tag)
            differ("width", v["width"], ff.get("width"))
            differ("height", v["height"], ff.get("height"))
            rate = ff.get("avg_frame_rate", "0/0")
            num, den = (int(x) for x in rate.split("/"))
            if den and s["frame_rate"] is not None:
                theirs_rate = num / den
                if abs(s["frame_rate"] - theirs_rate) > 0.0005 * theirs_rate + 0.001:
                    diffs.append(f"{where} frame rate: {s['frame_rate']:.3f} vs "
                                 f"{theirs_rate:.3f}")
            elif den and num:
                diffs.append(f"{where} frame rate: none vs {num}/{den}")
        language = s["language"].lower()
        mine = ISO_639_2.get(language.split("-")[0], language) if language else None
        differ("language", mine, (ff.get("tags") or {}).get("language"))


def compare_duration(model, probe, diffs):
    """FFmpeg's file duration runs from the earliest stream start to the end
    of the stream that starts last: each stream lasts Play_Duration - Preroll
    from its first pts."""
    p = model["properties"]
    theirs = probe.get("format", {}).get("duration")
    if not p["present"] or p["broadcast"] or theirs is None:
        return
    starts = [s["totals"]["first_pts_ms"] for s in model["streams"]
              if s["totals"]["first_pts_ms"] is not None]
    mine = p["duration_ms"] + max(starts, default=0) - min(starts + [0])
    if f"{mine / 1000:.3f}" != f"{float(theirs):.3f}":
        diffs.append(f"file duration: {mine / 1000:.3f} vs {float(theirs):.3f}")


TAGS_COMPARED = [0]


def compare_tags(path, model, diffs):
    try:
        tags = mutagen.asf.ASF(path).tags
    except Exception:  # mutagen refuses the file: nothing to compare with
        return
    theirs = set()
    for name, values in tags.items():
        for v in values:
            text = mutagen_text(v)
            if text is not None:
                theirs.add((name, getattr(v, "stream", None) or 0, text))
    TAGS_COMPARED[0] += len(theirs)
    mine = set()
    for a in model["attributes"]:
        text = value_text(a["value"])
        if text is not None:
            mine.add((a["name"], a["stream"], text))
    for name, stream, text in sorted(mine - theirs):
        diffs.append(f"tag {name} (stream {stream}) {text[:40]!r}: ours only")
    for name, stream, text in sorted(theirs - mine):
        diffs.append(f"tag {name} (stream {stream}) {text[:40]!r}: mutagen only")


def compare_file(tool, path):
    probe = run_json(["ffprobe", "-v", "quiet", "-show_streams", "-show_format", "-of", "json",
                      path])
    if not probe or "format" not in probe:
        return None  # ffprobe does not read it
    model = run_json([tool, "-q", "info", "--json", path])
    if model is None:
        return ["asfdemux info --json printed no JSON"]
    diffs = []
    compare_streams(path, model, probe, diffs)
    compare_duration(model, probe, diffs)
    compare_tags(path, model, diffs)
    return diffs


def main():
    tool, corpus = sys.argv[1], sys.argv[2]
    files = sorted(f for f in os.listdir(corpus) if f != "MANIFEST.md")
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = list(pool.map(lambda f: compare_file(tool, os.path.join(corpus, f)), files))
    failures = 0
    compared = 0
    for name, diffs in zip(files, results):
        if diffs is None:
            continue
        compared += 1
        known = KNOWN.get(name, {})
        for diff in diffs:
            if diff not in known:
                print(f"{name}: {diff}")
                failures += 1
        for diff in known:
            if diff not in diffs:
                print(f"{name}: listed as known but not found: {diff}")
                failures += 1
    print(f"{compared} files compared ({TAGS_COMPARED[0]} mutagen tag values), "
          f"{failures} unexplained differences")
    return 1 if failures or compared == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
