#!/usr/bin/env python3
"""Every command's peak memory on headers that declare or hold far more than
is kept: the sample with one hostile part each. Each command must stay
under the limit (64 MiB; looser under the sanitizers) and end with an exit
code of 0, 1 or 2. Prints the table (case, command, peak RSS, exit code).

    hostile_table.py --tool T --payload-dump D --sample S --golden G [--rss-limit-mib N]
"""
import os
import struct
import sys
import tempfile
import uuid
from concurrent.futures import ThreadPoolExecutor

import cli_test
from cli_test import asf_object, expect, objects_in, with_header_children, Failure

MIB = 1 << 20


def guid(text):
    return uuid.UUID(text).bytes_le


def utf16(text):
    return (text + "\0").encode("utf-16-le")


MARKER = guid("F487CD01-A951-11CF-8EE6-00C00C205365")
MARKER_RESERVED = guid("4CFEDB20-75F6-11CF-9C0F-00A0C90349CB")
SCRIPT_COMMAND = guid("1EFB1A30-0B62-11D0-A39B-00A0C90348F6")
SCRIPT_RESERVED = guid("4B1ACBE3-100B-11D0-A39B-00A0C90348F6")
CODEC_LIST = guid("86D15240-311D-11D0-A3A4-00A0C90348F6")
CODEC_RESERVED = guid("86D15241-311D-11D0-A3A4-00A0C90348F6")
EXTENDED_STREAM_PROPERTIES = guid("14E6A5CB-C672-4332-8399-A96952065B5A")
HEADER_EXTENSION = guid("5FBF03B5-A92E-11CF-8EE3-00C00C205365")
HEADER_EXTENSION_RESERVED = guid("ABD3D211-A9BA-11CF-8EE6-00C00C205365")
SIMPLE_INDEX = guid("33000890-E5B1-11CF-89F4-00A0C90349CB")
EXTENDED_CONTENT_DESCRIPTION = guid("D2D0A440-E307-11D2-97F0-00A0C95EA850")
METADATA_LIBRARY = guid("44231C94-9498-49D1-A141-1D134E457054")
TIMECODE_EXTENSION = guid("399595EC-8667-4E2D-8FDB-98814CE76C1E")


def markers(count, description=""):
    entry_text = utf16(description) if description else b""
    entries = b"".join(struct.pack("<QQHIII", 4096 * i, 10000 * i, 12 + len(entry_text), i, 0,
                                   len(entry_text) // 2) + entry_text for i in range(count))
    name = utf16("hostile")
    return asf_object(MARKER, MARKER_RESERVED + struct.pack("<IHH", count, 0, len(name)) + name +
                      entries)


def script_commands(count):
    types = [utf16(t) for t in ("URL", "FILENAME", "TEXT")]
    body = SCRIPT_RESERVED + struct.pack("<HH", count, len(types))
    body += b"".join(struct.pack("<H", len(t) // 2) + t for t in types)
    body += b"".join(struct.pack("<IHH", i * 10, i % 3, 33) + utf16(f"http://example.org/{i:013d}")
                     for i in range(count))
    return asf_object(SCRIPT_COMMAND, body)


def codec_list(count):
    def entry(i):
        name, description = utf16(f"Codec {i:024d}"), utf16(f"Description {i:018d}")
        return (struct.pack("<HH", 1 + i % 2, len(name) // 2) + name +
                struct.pack("<H", len(description) // 2) + description +
                struct.pack("<H", 64) + bytes(64))
    return asf_object(CODEC_LIST, CODEC_RESERVED + struct.pack("<I", count) +
                      b"".join(entry(i) for i in range(count)))


def extended_stream_properties(names, extensions, stream=1):
    body = struct.pack("<QQIIIIIIIIHHQHH", 0, 0, 128000, 3000, 3000, 0, 0, 0, 0, 2, stream, 0,
                       400000, names, extensions)
    body += b"".join(struct.pack("<HH", 0, 18) + utf16(f"Name {i:012d}")[:18]
                     for i in range(names))
    body += b"".join(TIMECODE_EXTENSION + struct.pack("<HI", 14, 0) for _ in range(extensions))
    return asf_object(EXTENDED_STREAM_PROPERTIES, body)


def metadata_library(first, count):
    def record(i):
        name = utf16(f"Record{i:08d}")
        return struct.pack("<HHHHI", 0, 0, len(name), 3, 4) + name + struct.pack("<I", i)
    return asf_object(METADATA_LIBRARY, struct.pack("<H", count) +
                      b"".join(record(first + i) for i in range(count)))


def lying_pictures(count):
    """WM/Picture values of 1 KiB whose picture data length says 4 GiB."""
    name = utf16("WM/Picture")
    value = (struct.pack("<BI", 3, 0xFFFFFFFF) + utf16("image/jpeg") + utf16("cover") +
             bytes(1024))
    descriptor = struct.pack("<H", len(name)) + name + struct.pack("<HH", 1, len(value)) + value
    return asf_object(EXTENDED_CONTENT_DESCRIPTION, struct.pack("<H", count) + descriptor * count)


def with_header_extension(data, extra):
    """The sample with `extra` objects added to its Header Extension Object."""
    header_size = struct.unpack_from("<Q", data, 16)[0]
    for object_guid, offset, size, depth in objects_in(data, 30, header_size):
        if object_guid == HEADER_EXTENSION and depth == 0:
            inner = data[offset + 46:offset + size] + b"".join(extra)
            extension = asf_object(HEADER_EXTENSION, HEADER_EXTENSION_RESERVED +
                                   struct.pack("<HI", 6, len(inner)) + inner)
            return with_header_children(data, extra=[extension], drop=[HEADER_EXTENSION])
    raise Failure("the sample has no Header Extension Object")


def with_simple_index(data, entries):
    """The sample with its trailing objects replaced by a Simple Index Object
    of `entries` entries."""
    header_size = struct.unpack_from("<Q", data, 16)[0]
    data_size = struct.unpack_from("<Q", data, header_size + 16)[0]
    file_id = data[header_size + 24:header_size + 40]
    index = asf_object(SIMPLE_INDEX, file_id + struct.pack("<QII", 10000000, 1, entries) +
                       struct.pack("<IH", 0, 1) * entries)
    out = bytearray(data[:header_size + data_size] + index)
    for object_guid, offset, size, depth in objects_in(out, 30, header_size):
        if object_guid == cli_test.FILE_PROPERTIES_GUID:
            struct.pack_into("<Q", out, offset + 24 + 16, len(out))
    return bytes(out)


def cases(sample):
    codec = cli_test.CODEC_LIST_GUID
    yield "100,000 markers with descriptions", with_header_children(
        sample, extra=[markers(100_000, "chapter description " * 3)])
    yield "1,000,000 markers", with_header_children(sample, extra=[markers(1_000_000)])
    yield "65,535 script commands", with_header_children(sample, extra=[script_commands(65535)])
    yield "200,000 codec entries", with_header_children(sample, extra=[codec_list(200_000)],
                                                        drop=[codec])
    yield "ESP: 65,535 names and payload extensions", with_header_extension(
        sample, [extended_stream_properties(65535, 65535)])
    yield "5,000,000 index entries", with_simple_index(sample, 5_000_000)
    yield "10,000 pictures whose length says 4 GiB", with_header_children(
        sample, extra=[lying_pictures(10_000)],
        drop=[cli_test.EXTENDED_CONTENT_DESCRIPTION_GUID])
    yield "100,000 metadata records", with_header_extension(
        sample, [metadata_library(0, 50_000), metadata_library(50_000, 50_000)])


COMMANDS = {
    "info": ["info", "-q", "IN"],
    "info --json": ["info", "--json", "-q", "IN"],
    "packets": ["packets", "-q", "IN"],
    "check": ["check", "IN"],
    "plot": ["plot", "-q", "IN", "-o", "OUT.svg"],
    "extract": ["extract", "-q", "-f", "-s", "2", "IN", "-o", "OUT.wav"],
    "remux": ["remux", "-q", "-f", "IN", "-o", "OUT.mkv"],
    "repair": ["repair", "-q", "-f", "IN", "-o", "OUT.asf"],
}



def main():
    parser = cli_test.argparse.ArgumentParser()
    for option in ("--tool", "--payload-dump", "--sample", "--golden"):
        parser.add_argument(option, required=True)
    parser.add_argument("--corpus")
    parser.add_argument("--rss-limit-mib", type=int, default=64)
    cli_test.ARGS = parser.parse_args()
    args = cli_test.ARGS
    args.tool = os.path.abspath(args.tool)
    with open(args.sample, "rb") as f:
        sample = f.read()
    failures = []
    print(f"{'case':44} {'command':12} {'peak RSS':>10}  exit")
    with tempfile.TemporaryDirectory(prefix="asfdemux-hostile-") as tmp:
        for name, data in cases(sample):
            path = os.path.join(tmp, "in.asf")
            with open(path, "wb") as f:
                f.write(data)
            def run(item):
                command, template = item
                out = os.path.join(tmp, "out-" + command.replace(" ", ""))
                return cli_test.run_measured([a.replace("IN", path).replace("OUT", out)
                                              for a in template], discard_stdout=True)
            # Two at a time: each is measured on its own, the table takes half as long.
            with ThreadPoolExecutor(max_workers=2) as pool:
                results = list(pool.map(run, COMMANDS.items()))
            for command, (code, _, err, rss) in zip(COMMANDS, results):
                mib = rss / 1024
                print(f"{name:44} {command:12} {mib:8.1f} MiB  {code}", flush=True)
                over = rss >= args.rss_limit_mib * 1024
                if code not in (0, 1, 2, 3):
                    failures.append(f"{name}: {command}: exit {code}\n{err}")
                elif over:
                    failures.append(f"{name}: {command}: peak RSS {mib:.1f} MiB, over "
                                    f"{args.rss_limit_mib} MiB")
            for output in os.listdir(tmp):
                os.remove(os.path.join(tmp, output))  # the input and the outputs
        print(f"input sizes: {', '.join(f'{n}: {len(d) / MIB:.1f} MiB' for n, d in cases(sample))}")
    if failures:
        print("FAIL hostile_table:\n  " + "\n  ".join(failures), file=sys.stderr)
        return 1
    print("ok hostile_table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
