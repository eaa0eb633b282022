#!/usr/bin/env python3
"""`asfdemux plot` end to end: the SVG parses as XML, has one series per stream
(in the order of `info --json`), marks the failure exactly when `check` fails
and shows it as plot reports it,
comes out the same from a pipe, and a failed write leaves no file behind.

    plot_test.py --tool T --sample S --corpus DIR
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"

# file (in the corpus unless "sample"), exit code of check and plot
CASES = [
    ("sample", 0),
    ("wincs-house.wma", 0),                           # audio only
    ("wincs-multilang.wma", 0),                       # five streams
    ("winus-ladybug.wmv", 0),                         # audio and video, key frames
    ("fatesuite-latin_192_mulitchannel_cut.wma", 1),  # cut short
    ("hachoir-matrix_ping_pong.wmv", 1),              # several streams, fails a format check
]


def run(tool, *args, input_bytes=None):
    return subprocess.run([tool, *args], input=input_bytes, capture_output=True)


def check_svg(svg_bytes, streams, failure):
    root = ET.fromstring(svg_bytes)
    assert root.tag == SVG + "svg", root.tag
    series = [e.get("data-stream") for e in root.iter(SVG + "polyline")
              if e.get("class") == "series"]
    assert series == [str(s["number"]) for s in streams], (series, streams)
    marks = [e for e in root.iter(SVG + "g") if e.get("class") == "failure"]
    text = "".join(root.itertext())
    if failure:
        assert marks, "no failure mark"
        assert failure in text, f"{failure!r} not in the picture"
    else:
        assert not marks, "a failure mark on a good file"
        assert "every check passed" in text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--corpus", required=True)
    args = parser.parse_args()
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for name, code in CASES:
            path = args.sample if name == "sample" else os.path.join(args.corpus, name)
            try:
                info = json.loads(run(args.tool, "info", "--json", "-q", path).stdout)
                check = run(args.tool, "check", "-q", path)
                assert check.returncode == code, f"check exited {check.returncode}"
                out = os.path.join(work, name + ".svg")
                # The failure mark is of the first failure (read past it,
                # the hachoir file reads on as its mended packets allow).
                plot = run(args.tool, "plot", "--strict", path, "-o", out)
                assert plot.returncode == code, f"plot exited {plot.returncode}: {plot.stderr}"
                # The failure as plot says it on stderr, at the byte check names.
                failure = ""
                if code:
                    failure = plot.stderr.decode().strip().removeprefix("asfdemux: ")
                    assert failure.endswith("; the picture shows where"), failure
                    failure = failure.removesuffix("; the picture shows where")
                    at = re.search(r"at byte (\d+)", check.stdout.decode()).group(1)
                    assert f"at byte {at}" in failure, (failure, check.stdout)
                with open(out, "rb") as f:
                    svg = f.read()
                check_svg(svg, info["streams"], failure)
                with open(path, "rb") as f:
                    piped = run(args.tool, "plot", "--strict", "-", "-o", "-", input_bytes=f.read())
                assert piped.returncode == code
                assert piped.stdout == svg, "plot of a pipe differs from plot of the file"
                print(f"ok: {name}")
            except AssertionError as error:
                failures += 1
                print(f"FAIL: {name}: {error}")

        # Errors: nothing written, exit code 2.
        missing = run(args.tool, "plot", os.path.join(work, "none.wmv"), "-o",
                      os.path.join(work, "none.svg"))
        no_dir = run(args.tool, "plot", args.sample, "-o", os.path.join(work, "no", "x.svg"))
        usage = run(args.tool, "plot", args.sample)
        for what, result in [("missing input", missing), ("missing directory", no_dir),
                             ("no -o", usage)]:
            if result.returncode != 2:
                failures += 1
                print(f"FAIL: {what}: exit {result.returncode}")
        left = sorted(f for f in os.listdir(work) if not f.endswith(".svg"))
        if left or os.path.exists(os.path.join(work, "none.svg")):
            failures += 1
            print(f"FAIL: files left behind: {left}")
    print(f"{len(CASES) + 4 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
