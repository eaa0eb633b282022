#!/usr/bin/python3
"""Writes fuzz/inspect_corpus/: object bodies cut from the small real files.

Each seed is the inspect fuzzer's input: an options byte, the object's GUID
as stored, then its body. It is named after where it was cut from:
FILE-byteOFFSET. Header Object and Header Extension children and
the top-level objects after the Data Object are cut, at most a few bodies of
each GUID and none over 4 KiB, so the seeds stay small.

Usage: fuzz/make_inspect_seeds.py CORPUS_DIR (../shared/corpus/real)"""
import os
import struct
import sys

HEADER = bytes.fromhex("3026b2758e66cf11a6d900aa0062ce6c")
HEADER_EXTENSION = bytes.fromhex("b503bf5f2ea9cf118ee300c00c205365")
DATA = bytes.fromhex("3626b2758e66cf11a6d900aa0062ce6c")
OPTIONS = 0x77  # 128 KiB budget, 512-character texts, pictures kept
MAX_BODY = 4096
PER_GUID = 4


def objects(data, begin, end):
    at = begin
    while at + 24 <= end:
        guid = data[at:at + 16]
        size = struct.unpack_from("<Q", data, at + 16)[0]
        if size < 24 or size > end - at:
            return
        yield at, guid, data[at + 24:at + size]
        if guid == HEADER:
            yield from objects(data, at + 30, at + size)
        elif guid == HEADER_EXTENSION:
            yield from objects(data, at + 46, at + size)
        at += size


def main():
    corpus = sys.argv[1]
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "inspect_corpus")
    os.makedirs(out, exist_ok=True)
    per_guid = {}
    seen = set()
    for name in sorted(os.listdir(corpus)):
        path = os.path.join(corpus, name)
        if not name.endswith((".wma", ".wmv", ".asf")) or os.path.getsize(path) > 1 << 20:
            continue
        with open(path, "rb") as f:
            data = f.read()
        for offset, guid, body in objects(data, 0, len(data)):
            if guid in (HEADER, HEADER_EXTENSION, DATA) or len(body) > MAX_BODY:
                continue
            if per_guid.get(guid, 0) >= PER_GUID:
                continue
            seed = bytes([OPTIONS]) + guid + body
            if seed in seen:
                continue
            seen.add(seed)
            target = os.path.join(out, f"{name}-byte{offset}")
            per_guid[guid] = per_guid.get(guid, 0) + 1
            with open(target, "wb") as f:
                f.write(seed)


if __name__ == "__main__":
    main()
