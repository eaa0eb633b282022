#!/usr/bin/python3
"""Writes fuzz/inspect_corpus/: object bodies cut from the small real files.

Each seed is the inspect fuzzer's input: an options byte, the object's GUID
as stored, then its body. It is named by the GUID of the object it holds
(object-GUID-1; unknown-GUID-1 for an object the tool does not know) and
counted per GUID. The objects
are those the tool lists whole, but for the Header, Header Extension and Data
Objects (containers, whose children are cut instead), at most a few bodies of
each GUID and none over 4 KiB, so the seeds stay small.

Usage: fuzz/make_inspect_seeds.py CORPUS_DIR ASFDEMUX
       (../shared/corpus/real, build/dev/tools/asfdemux)"""
import json
import os
import subprocess
import sys
import uuid

CONTAINERS = {"ASF_Header_Object", "ASF_Header_Extension_Object", "ASF_Data_Object"}
OPTIONS = 0x77  # 128 KiB budget, 512-character texts, pictures kept
MAX_BODY = 4096
PER_GUID = 4


def seed_name(listed):
    """object-GUID, or unknown-GUID for an object the tool does not know."""
    return ("object-" if listed["known"] else "unknown-") + listed["guid"].lower()


def listed_objects(tool, path):
    """(name, GUID text, offset, size) of each whole object the tool lists."""
    run = subprocess.run([tool, "info", "--json", "-q", path], capture_output=True, check=False)
    for o in json.loads(run.stdout)["objects"]:
        if o["complete"] and o["name"] not in CONTAINERS:
            yield seed_name(o), o["guid"], o["offset"], o["size"]


def main():
    corpus, tool = sys.argv[1], sys.argv[2]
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
        for object_name, guid, offset, size in listed_objects(tool, path):
            body = data[offset + 24:offset + size]
            if size - 24 > MAX_BODY or per_guid.get(guid, 0) >= PER_GUID:
                continue
            seed = bytes([OPTIONS]) + uuid.UUID(guid).bytes_le + body
            if seed in seen:
                continue
            seen.add(seed)
            per_guid[guid] = per_guid.get(guid, 0) + 1
            with open(os.path.join(out, f"{object_name}-{per_guid[guid]}"), "wb") as f:
                f.write(seed)


if __name__ == "__main__":
    main()
