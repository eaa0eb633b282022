#!/usr/bin/env python3
"""End-to-end tests of `asfdemux scan`; one case per CTest test.

    scan_test.py --tool T --sample S --corpus C CASE
"""
import argparse
import csv
import io
import json
import os
import resource
import sqlite3
import stat
import subprocess
import sys
import tempfile
import threading

ARGS = None
GIB = 1 << 30

# The query docs/scale.md gives for "every truncated WMV9 file over 1 GB",
# with the size bound as a parameter.
TRUNCATED_WMV9 = """
SELECT f.path FROM files f
WHERE f.outcome = 'truncated' AND f.size > :size
  AND EXISTS (SELECT 1 FROM streams s WHERE s.path = f.path AND s.fourcc = 'WMV3')
ORDER BY f.path"""


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def run(*args, input_bytes=None):
    result = subprocess.run([ARGS.tool, *args], input=input_bytes, capture_output=True)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def scan(*args, input_bytes=None, code=None):
    """Runs scan; returns (exit code, JSON records by path, stderr)."""
    got, out, err = run("scan", "-q", *args, input_bytes=input_bytes)
    expect(code is None or got == code, f"scan {args}: exit {got}, expected {code}\n{err}")
    records = {}
    for line in out.splitlines():
        record = json.loads(line)
        expect(record["path"] not in records, f"two records for {record['path']}")
        records[record["path"]] = record
    return got, records, err


def check_message(path):
    """What `asfdemux check` says of the file: its stdout line, or its
    error line for an input error."""
    code, out, err = run("check", "-q", path)
    if out.startswith("ok, with "):
        # The library read it all but header objects break their layout:
        # check says so (its first line), the record's outcome is the
        # library's "ok" and its damage counts the problems.
        return out.splitlines()[0]
    return out.strip() if out else err.strip().removeprefix("asfdemux: ")


def outcome_message(check_says):
    """The record's outcome message for what check says."""
    return "ok" if check_says.startswith("ok, with ") else check_says


def corpus_tree(directory):
    """The corpus beside copies of the sample and of a WMV9 file cut at
    several places, in a tree of two levels."""
    cuts = os.path.join(directory, "cuts")
    os.makedirs(cuts)
    sources = [ARGS.sample, os.path.join(ARGS.corpus, "fatesuite-wmv_drm.wmv")]
    for source in sources:
        data = open(source, "rb").read()
        base = os.path.splitext(os.path.basename(source))[0]
        for size in (0, 16, 600, len(data) // 2, len(data) - 1, len(data)):
            with open(os.path.join(cuts, f"{base}-{size}.wmv"), "wb") as f:
                f.write(data[:size])
    return [ARGS.corpus, cuts]


def case_outcomes():
    """Every file of the tree gets one record whose outcome is `check`'s, in
    JSON Lines, CSV and the SQLite catalog alike."""
    with tempfile.TemporaryDirectory() as directory:
        roots = corpus_tree(os.path.join(directory, "tree"))
        files = sorted(os.path.join(root, name) for root in roots for name in os.listdir(root))
        expected = {path: check_message(path) for path in files}

        _, records, _ = scan("--jobs", "3", *roots)
        expect(sorted(records) == files, f"JSON Lines: records for {sorted(records)}, expected {files}")
        for path, record in records.items():
            expect(record["outcome"]["message"] == outcome_message(expected[path]),
                   f"{path}: JSON outcome {record['outcome']}, check says {expected[path]}")
            expect((record["outcome"]["kind"] == "ok") == (outcome_message(expected[path]) == "ok"),
                   f"{path}: kind")
            if expected[path].startswith("ok, with "):
                count = int(expected[path].split()[2])
                expect(record["damage"]["decode_problems"] >= count, f"{path}: damage {record['damage']}")
            expect(record["size"] == os.path.getsize(path), f"{path}: size")

        code, out, err = run("scan", "-q", "--format", "csv", *roots)
        rows = list(csv.DictReader(io.StringIO(out)))
        expect(sorted(r["path"] for r in rows) == files, f"CSV rows: {len(rows)}\n{err}")
        for row in rows:
            expect(row["message"] == outcome_message(expected[row["path"]]),
                   f"{row['path']}: CSV {row['message']!r}, check says {expected[row['path']]!r}")
            expect(row["outcome"] == records[row["path"]]["outcome"]["kind"], "CSV kind")

        catalog = os.path.join(directory, "catalog.sqlite")
        run("scan", "-q", "-o", catalog, *roots)
        db = sqlite3.connect(catalog)
        rows = dict(db.execute("SELECT path, message FROM files"))
        expect(sorted(rows) == files, f"SQLite rows: {sorted(rows)}")
        for path, message in rows.items():
            expect(message == outcome_message(expected[path]),
                   f"{path}: SQLite {message!r}, check says {expected[path]!r}")
        for path, record in db.execute("SELECT path, record FROM files"):
            expect(json.loads(record) == records[path], f"{path}: the catalog's record differs")
        streams = db.execute("SELECT count(*) FROM streams").fetchone()[0]
        expect(streams == sum(len(r["streams"]) for r in records.values()), "stream rows")

        # The catalog answers the archive's question in one query.
        cut_wmv9 = [p for p, r in records.items() if r["outcome"]["kind"] == "truncated"
                    and any(s["fourcc"] == "WMV3" for s in r["streams"])]
        expect(len(cut_wmv9) >= 2, f"cut WMV9 files: {cut_wmv9}")
        got = [p for (p,) in db.execute(TRUNCATED_WMV9, {"size": 0})]
        expect(got == sorted(cut_wmv9), f"truncated WMV9 query: {got}, expected {cut_wmv9}")
        expect(db.execute(TRUNCATED_WMV9, {"size": GIB}).fetchall() == [], "none over 1 GB")
        plan = " ".join(str(r) for r in db.execute("EXPLAIN QUERY PLAN " + TRUNCATED_WMV9,
                                                   {"size": GIB}))
        expect("USING INDEX" in plan or "USING COVERING INDEX" in plan, f"query plan: {plan}")


def case_repair_advice():
    """`repair` succeeds and changes the file exactly when the record says
    it would help; it fails whenever the record gives a reason."""
    with tempfile.TemporaryDirectory() as directory:
        roots = corpus_tree(os.path.join(directory, "tree"))
        _, records, _ = scan(*roots)
        output = os.path.join(directory, "repaired.asf")
        helped = 0
        for path, record in records.items():
            advice = record["repair"]
            code, _, err = run("repair", "-q", "-f", path, "-o", output)
            changed = code == 0 and open(path, "rb").read() != open(output, "rb").read()
            if advice["reason"] == "nothing to repair":
                expect(code == 0 and not changed, f"{path}: repair changed it: {err}")
                continue
            expect(advice["would_help"] == changed,
                   f"{path}: {advice}, but repair exits {code} {err.strip()}")
            expect(advice["would_help"] == bool(advice["changes"]), f"{path}: {advice}")
            helped += advice["would_help"]
        expect(helped >= 10, f"repair helps {helped} files")


def case_header_only():
    """--header-only reads the header alone: the same streams and tags as a
    whole read, an outcome of its own for a whole header."""
    _, full, _ = scan(ARGS.corpus)
    _, heads, _ = scan("--header-only", ARGS.corpus)
    expect(sorted(full) == sorted(heads), "the same files")
    header_ok = 0
    for path, record in heads.items():
        expect(record["header_only"] and record["repair"] is None and record["indexed"] is None,
               f"{path}: header-only record {record}")
        expect(record["streams"] == full[path]["streams"] and record["tags"] == full[path]["tags"],
               f"{path}: header-only streams or tags differ")
        if record["outcome"]["kind"] == "header_ok":
            header_ok += 1
            expect(0 < record["outcome"]["offset"] < full[path]["size"],
                   f"{path}: the header ends at {record['outcome']['offset']}")
        else:  # the header itself is broken, or the file is no ASF
            expect(record["outcome"] == full[path]["outcome"], f"{path}: {record['outcome']}")
    expect(header_ok >= 40, f"{header_ok} whole headers")


def fifo_writer(path, data):
    def write():
        with open(path, "wb") as f:
            f.write(data)
    thread = threading.Thread(target=write, daemon=True)
    thread.start()
    return thread


def case_bad_inputs():
    """Unreadable, vanished and special files, links in loops, a 10 GB file
    and the catalog inside the tree: each a record or a line, the scan goes
    on, and nothing it reads is changed."""
    sample = open(ARGS.sample, "rb").read()
    with tempfile.TemporaryDirectory() as tree:
        def path(name):
            return os.path.join(tree, name)
        with open(path("good.wmv"), "wb") as f:
            f.write(sample)
        with open(path("locked.wmv"), "wb") as f:
            f.write(sample)
        os.chmod(path("locked.wmv"), 0)
        os.symlink("missing.wmv", path("vanished.wmv"))
        os.symlink("loop-b", path("loop-a"))
        os.symlink("loop-a", path("loop-b"))
        os.mkdir(path("sub"))
        os.symlink("..", path("sub/up"))  # a loop of directories, if it were followed
        os.symlink("../good.wmv", path("sub/link.wmv"))
        os.mkfifo(path("sub/pipe"))
        with open(path("huge-zeros.wmv"), "wb") as f:
            f.truncate(10 * GIB)  # sparse
        with open(path("huge-sample.wmv"), "wb") as f:
            f.write(sample)
            f.truncate(10 * GIB)
        before = {name: os.lstat(path(name)) for name in os.listdir(tree)}
        catalog = path("catalog.sqlite")

        code, out, err = run("scan", "-q", "-o", catalog, "--jobs", "2", tree)
        expect(code == 2, f"exit {code} (an unreadable file is an I/O error)\n{err}")
        expect("sub/up: skipped: a symbolic link to a directory" in err, err)
        expect("sub/pipe: skipped: a FIFO (name it to read it)" in err, err)
        db = sqlite3.connect(catalog)
        records = {p: json.loads(r) for p, r in db.execute("SELECT path, record FROM files")}
        names = sorted(os.path.relpath(p, tree) for p in records)
        expect(names == ["good.wmv", "huge-sample.wmv", "huge-zeros.wmv", "locked.wmv", "loop-a",
                         "loop-b", "sub/link.wmv", "vanished.wmv"], f"records for {names}")

        def outcome(name):
            return records[path(name)]["outcome"]
        expect(outcome("good.wmv")["kind"] == "ok" and outcome("sub/link.wmv")["kind"] == "ok",
               "good files")
        expect(outcome("vanished.wmv")["message"].endswith(": No such file or directory"),
               f"vanished: {outcome('vanished.wmv')}")
        expect(outcome("loop-a")["message"].endswith(": Too many levels of symbolic links"),
               f"loop: {outcome('loop-a')}")
        if os.geteuid() == 0:  # root reads any file
            expect(outcome("locked.wmv")["kind"] == "ok", f"locked: {outcome('locked.wmv')}")
        else:
            expect(outcome("locked.wmv")["message"].endswith(": Permission denied"),
                   f"locked: {outcome('locked.wmv')}")
        expect(outcome("huge-zeros.wmv")["kind"] == "not_asf", f"{outcome('huge-zeros.wmv')}")
        expect(records[path("huge-zeros.wmv")]["size"] == 10 * GIB, "10 GB size")
        expect(outcome("huge-sample.wmv")["kind"] == "malformed"
               and outcome("huge-sample.wmv")["offset"] == len(sample),
               f"{outcome('huge-sample.wmv')}")
        after = {name: os.lstat(path(name)) for name in before}
        for name in before:
            expect((before[name].st_mtime_ns, before[name].st_size, before[name].st_mode) ==
                   (after[name].st_mtime_ns, after[name].st_size, after[name].st_mode),
                   f"{name} changed")

        # Named, a FIFO and a device are read; a named missing file is a record.
        fifo_writer(path("sub/pipe"), sample)
        _, named, _ = scan(path("sub/pipe"), "/dev/null", path("nothing.wmv"))
        expect(named[path("sub/pipe")]["outcome"]["kind"] == "ok", f"{named}")
        expect(named[path("sub/pipe")]["size"] == len(sample), "a FIFO's size is what it gave")
        expect(named["/dev/null"]["outcome"]["kind"] == "empty", f"{named}")
        expect(named[path("nothing.wmv")]["outcome"]["kind"] == "input_error", f"{named}")

        # A JSON Lines output in the tree is not read either, and is whole.
        output = path("records.jsonl")
        code, _, err = run("scan", "-q", "-o", output, tree)
        lines = [json.loads(line) for line in open(output)]
        expect(not any("records.jsonl" in os.path.basename(r["path"]) for r in lines),
               "the output was scanned")
        expect(sum(r["path"] == catalog for r in lines) == 1, "the old catalog is a file like any")
        code, _, err = run("scan", "-q", "-o", output, tree)
        expect(code == 2 and "--force" in err, f"an existing output is kept: {code} {err}")
        # Never written over a file it reads, even when told to replace it.
        for named in (path("good.wmv"), tree):
            code, _, err = run("scan", "-q", "--force", "-o", path("good.wmv"), named)
            expect(code == 2 and "never writes over its input" in err, f"{code} {err}")
            expect(open(path("good.wmv"), "rb").read() == sample, "the input was replaced")


def case_path_lists():
    """`-` reads the paths from standard input, one a line or NUL-separated
    with -0 (names with a newline in them)."""
    with tempfile.TemporaryDirectory() as tree:
        sample = open(ARGS.sample, "rb").read()
        names = ["plain.wmv", "with space.wmv", "new\nline.wmv"]
        for name in names:
            with open(os.path.join(tree, name), "wb") as f:
                f.write(sample)
        paths = [os.path.join(tree, n) for n in names]
        _, records, _ = scan("-0", "-", input_bytes=b"\0".join(p.encode() for p in paths) + b"\0")
        expect(sorted(records) == sorted(paths), f"NUL list: {sorted(records)}")
        expect(all(r["outcome"]["kind"] == "ok" for r in records.values()), "all ok")
        _, records, _ = scan("-", input_bytes="\n".join(paths[:2]).encode())
        expect(sorted(records) == sorted(paths[:2]), f"line list: {sorted(records)}")
        # A list with no separator in 10 MB is not held whole: one line, the rest goes on.
        code, out, err = run("scan", "-", input_bytes=b"x" * (10 << 20) + b"\n" + paths[0].encode())
        expect(code == 2 and [json.loads(line)["path"] for line in out.splitlines()] == [paths[0]] and
               "a listed path longer than 4096 bytes, skipped" in err, f"{code} {err[:300]}")


def case_resume():
    """--resume reads again only the files whose size or mtime changed, and
    the new ones; a header-only row does not stand for a whole read."""
    with tempfile.TemporaryDirectory() as tree:
        sample = open(ARGS.sample, "rb").read()
        for i in range(4):
            with open(os.path.join(tree, f"{i}.wmv"), "wb") as f:
                f.write(sample)
        catalog = os.path.join(tree, "catalog.sqlite")
        code, _, err = run("scan", "--header-only", "-o", catalog, tree)
        expect(code == 0, err)
        code, _, err = run("scan", "--resume", "--header-only", "-o", catalog, tree)
        expect("scanned 0 files" in err and "4 unchanged" in err, err)
        code, _, err = run("scan", "--resume", "-o", catalog, tree)
        expect("scanned 4 files" in err, f"header-only rows read again: {err}")
        with open(os.path.join(tree, "1.wmv"), "r+b") as f:
            f.truncate(len(sample) - 100)
        os.utime(os.path.join(tree, "2.wmv"), ns=(0, 10**18))
        with open(os.path.join(tree, "new.wmv"), "wb") as f:
            f.write(sample)
        code, _, err = run("scan", "--resume", "-o", catalog, tree)
        expect(code == 1 and "scanned 3 files" in err and "2 unchanged" in err, f"{code} {err}")
        db = sqlite3.connect(catalog)
        rows = dict(db.execute("SELECT path, outcome FROM files"))
        expect(len(rows) == 5 and rows[os.path.join(tree, "1.wmv")] == "truncated", f"{rows}")


def case_many_files():
    """A directory of many files (100,000 by hand, fewer in CI): every one
    gets a record, in memory that does not grow with the count."""
    count = ARGS.many
    with tempfile.TemporaryDirectory() as tree:
        with open(os.path.join(tree, "a.wmv"), "wb") as f:
            f.write(open(ARGS.sample, "rb").read()[:1200])
        for i in range(count - 1):
            os.close(os.open(os.path.join(tree, f"{i:06d}"), os.O_CREAT | os.O_WRONLY, 0o644))
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        code, out, err = run("scan", "-q", "--format", "csv", "--jobs", "2", tree)
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        rows = list(csv.DictReader(io.StringIO(out)))
        expect(len(rows) == count, f"{len(rows)} rows for {count} files\n{err}")
        outcomes = sorted(r["outcome"] for r in rows)
        expect(outcomes == ["empty"] * (count - 1) + ["truncated"], "outcomes")
        expect(peak <= ARGS.rss_limit_mib * 1024 or peak == before,
               f"peak RSS {peak // 1024} MiB over {ARGS.rss_limit_mib} MiB")


def case_usage():
    """Mistakes get one clear line and exit 2."""
    for args, words in [(["--resume", ARGS.sample], "--resume needs the SQLite catalog"),
                        (["--format", "sqlite", ARGS.sample], "a SQLite catalog needs a file"),
                        (["--jobs", "0", ARGS.sample], "--jobs")]:
        code, out, err = run("scan", *args)
        expect(code == 2 and words in err and out == "", f"scan {args}: {code} {err}")
    with tempfile.TemporaryDirectory() as tree:
        not_db = os.path.join(tree, "notes.db")
        open(not_db, "w").write("not a database\n" * 100)
        code, out, err = run("scan", "-o", not_db, ARGS.sample)
        expect(code == 2 and "notes.db" in err, f"{code} {err}")
        expect(open(not_db).read() == "not a database\n" * 100, "a foreign file was changed")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--rss-limit-mib", type=int, default=64)
    parser.add_argument("--many", type=int, default=100000)
    parser.add_argument("case")
    ARGS = parser.parse_args()
    try:
        globals()["case_" + ARGS.case]()
    except Failure as e:
        print(f"FAIL {ARGS.case}: {e}", file=sys.stderr)
        return 1
    print(f"ok {ARGS.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
