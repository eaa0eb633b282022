"""python3 -m asf_demux FILE...: what each file holds, in a few lines (or
its model as JSON, or the check's verdict). ``-`` reads standard input.
Exit status 0 when every file is ok, 1 when one is not, 2 when one could
not be read."""
from __future__ import annotations

import argparse
import sys
from typing import List, Optional, Tuple

from . import Error, check, inspect


def summary(name: str, header_only: bool) -> Tuple[str, str]:
    model = inspect(sys.stdin.buffer if name == "-" else name, header_only=header_only)
    p = model.properties
    lines = [f"{name}: {model.outcome.message}",
             f"  duration {p.duration_ms / 1000:.3f} s, {p.file_size} bytes, "
             f"{p.overall_bitrate} bit/s" if p.present else "  no File Properties"]
    for s in model.streams:
        if s.video:
            detail = f"{s.video.fourcc} {s.video.width}x{s.video.height}"
        elif s.audio:
            detail = f"{s.audio.channels} ch, {s.audio.samples_per_second} Hz"
        else:
            detail = ""
        lines.append(f"  stream {s.number}: {s.type} {s.codec} {detail}".rstrip())
    for tag_name, values in model.tag_values().items():
        shown = [f"({len(v)} bytes)" if isinstance(v, bytes) else str(v) for v in values]
        lines.append(f"  {tag_name}: {'; '.join(shown)}")
    return "\n".join(lines), model.outcome.kind


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m asf_demux", description=__doc__.split("\n")[0])
    parser.add_argument("files", nargs="+", metavar="FILE")
    what = parser.add_mutually_exclusive_group()
    what.add_argument("--json", action="store_true", help="the model as JSON (asfdemux info --json)")
    what.add_argument("--check", action="store_true", help="the verdict alone (asfdemux check)")
    parser.add_argument("--header-only", action="store_true", help="read the header alone")
    args = parser.parse_args(argv)
    status = 0
    for name in args.files:
        source = sys.stdin.buffer if name == "-" else name
        try:
            if args.check:
                verdict = check(source)
                print(f"{name}: {verdict.message}")
                kind = verdict.kind
            elif args.json:
                model = inspect(source, header_only=args.header_only)
                print(model.to_json())
                kind = model.outcome.kind
            else:
                text, kind = summary(name, args.header_only)
                print(text)
        except (OSError, Error) as error:
            print(f"python3 -m asf_demux: {name}: {error}", file=sys.stderr)
            status = 2
            continue
        if kind != "ok":
            status = max(status, 2 if kind in ("input_error", "stopped") else 1)
    return status


if __name__ == "__main__":
    sys.exit(main())
