#!/usr/bin/python3
"""Writes fuzz/tool_corpus/: small cuts of the real files, for the writers'
fuzz targets (remux, extract, repair, plot; see fuzz/tool_fuzz.h).

Each file whose header is small gives two seeds: its header and first data
packets cut inside the next packet (or inside the first, when that is large) (a cut download, as repair and remux take
it), and that cut made whole by `asfdemux repair` (a small complete file).
Never a whole corpus file. A seed is two control bytes and the input: byte 0
the read size (0 for the cut, 13 for the repaired one), byte 1 the extract
target's stream (bits 3-7) and format (bits 0-2: the cut audio as WAV, video
as .mkv; the repaired audio as .mka, MP3 as .mp3, video raw). Named
FILE-cut-N and FILE-repaired-N, N the cut's length.

Usage: fuzz/make_tool_seeds.py CORPUS_DIR ASFDEMUX
       (../shared/corpus/real, build/dev/tools/asfdemux)"""
import json
import os
import subprocess
import sys
import tempfile

MAX_SEED = 8192 - 2  # the fuzz stage's -max_len, less the control bytes
WAV, MP3, MKV, MKA, RAW = range(5)


def model(tool, path):
    run = subprocess.run([tool, "info", "--json", "-q", path], capture_output=True, check=False)
    return json.loads(run.stdout)


def cut_length(m, size):
    """The header, the packets that fit, and half a packet more (or what fits
    of the first); None when the header alone is too large."""
    data = [o for o in m["objects"] if o["name"] == "ASF_Data_Object"]
    p = m["properties"]
    packet = p["minimum_packet_size"]
    if not data or packet == 0 or packet != p["maximum_packet_size"]:
        return None
    first_packet = data[0]["offset"] + 50
    if first_packet >= MAX_SEED:
        return None
    packets = max(0, (MAX_SEED - first_packet - packet // 2) // packet)
    length = first_packet + packets * packet
    length += min(packet // 2, MAX_SEED - length)
    return length if length < size else None


def target_byte(m, repaired):
    streams = [s for s in m["streams"] if s["type"] in ("audio", "video") and s["number"] < 32]
    if not streams:
        return 1 << 3
    s = streams[0]
    if s["type"] == "video":
        return s["number"] << 3 | (RAW if repaired else MKV)
    if not repaired:
        return s["number"] << 3 | WAV
    mp3 = (s.get("audio") or {}).get("format_tag") == 0x55
    return s["number"] << 3 | (MP3 if mp3 else MKA)


def main():
    corpus, tool = sys.argv[1], sys.argv[2]
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tool_corpus")
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        for name in sorted(os.listdir(corpus)):
            path = os.path.join(corpus, name)
            if not name.endswith((".wma", ".wmv", ".asf")):
                continue
            m = model(tool, path)
            length = cut_length(m, os.path.getsize(path))
            if length is None:
                continue
            with open(path, "rb") as f:
                cut = f.read(length)
            cut_path = os.path.join(scratch, "cut.asf")
            with open(cut_path, "wb") as f:
                f.write(cut)
            with open(os.path.join(out, f"{name}-cut-{length}"), "wb") as f:
                f.write(bytes([0, target_byte(m, False)]) + cut)
            repaired_path = os.path.join(scratch, "repaired.asf")
            run = subprocess.run([tool, "repair", "-q", "-f", cut_path, "-o", repaired_path],
                                 capture_output=True, check=False)
            if run.returncode != 0:
                continue
            with open(repaired_path, "rb") as f:
                repaired = f.read()
            if len(repaired) <= MAX_SEED:
                with open(os.path.join(out, f"{name}-repaired-{length}"), "wb") as f:
                    f.write(bytes([13, target_byte(model(tool, repaired_path), True)]) + repaired)


if __name__ == "__main__":
    main()
