#!/usr/bin/env bash
# Runs `asfdemux info` and `asfdemux check` over every file of the real-file
# corpus: each run must end with exit code 0 (ok) or 1 (invalid or cut-short
# input) within the time limit, never crash or hang, and must print the same
# thing whatever the size of the buffers handed to the library (--read-size
# 1, 7 and 4096, and the tool's default); info, info --json and check must
# tell the same verdict with the same exit code.
#
# Usage: cli_corpus.sh ASFDEMUX CORPUS_DIR
set -uo pipefail
asfdemux=$1
corpus=$2
limit=${ASF_CORPUS_TIME_LIMIT:-120}  # seconds per run

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ ! -d $corpus ]]; then
  echo "corpus directory missing: $corpus" >&2
  exit 1
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs one command; its stdout, stderr and exit code go to $work/$2.
run() {
  local file=$1 name=$2
  shift 2
  timeout "$limit" "$asfdemux" -q "$@" "$file" >"$work/$name.out" 2>"$work/$name.err"
  local code=$?
  # The model's input_bytes counts what the pass read, which at an early stop
  # depends on the buffer sizes; everything else must not.
  sed -i '/^  "input_bytes": [0-9]*,$/d' "$work/$name.out"
  echo "exit $code" >>"$work/$name.out"
  if ((code == 124)); then
    fail "$(basename "$file"): asfdemux $* did not finish within ${limit}s"
  elif ((code != 0 && code != 1 && code != 3)); then
    fail "$(basename "$file"): asfdemux $* ended with exit code $code"
    cat "$work/$name.err" >&2
  fi
}

# Known faults of the inspection pass, by file and read size, each with its
# reason; the comparison is skipped only there, and said so.
declare -A known_read_size_fault=(
  # The library fails 2 bytes before the Data Object's end; with 1-byte
  # buffers the pass never sees those bytes and calls the object cut short.
  ["taglib-real_example.wma 1"]="Data Object marked cut short when the library fails inside it"
)

count=0
for file in "$corpus"/*; do
  [[ $(basename "$file") == MANIFEST.md ]] && continue
  count=$((count + 1))
  for command in "info" "info --json" "check --all"; do
    tag=${command// /_}
    # shellcheck disable=SC2086
    run "$file" "$tag.default" $command
    for size in 1 7 4096; do
      # shellcheck disable=SC2086
      run "$file" "$tag.$size" --read-size "$size" $command
      fault=${known_read_size_fault["$(basename "$file") $size"]:-}
      if [[ -n $fault ]]; then
        echo "KNOWN: $(basename "$file"), --read-size $size: $fault"
      elif ! cmp -s "$work/$tag.default.out" "$work/$tag.$size.out" ||
        ! cmp -s "$work/$tag.default.err" "$work/$tag.$size.err"; then
        fail "$(basename "$file"): asfdemux $command prints something else with --read-size $size"
        diff "$work/$tag.default.out" "$work/$tag.$size.out" | head -5 >&2
        diff "$work/$tag.default.err" "$work/$tag.$size.err" | head -5 >&2
      fi
    done
  done
  # The three say the same of how the input ended, read past damage: check
  # --all's last line (after the damaged regions and mends it lists), the
  # last line of info (after "Error" unless ok), the JSON outcome's message;
  # and the same exit code, but that check --all fails a file with damage or
  # mends (info exits 3 past damage, 0 with mends only).
  verdict=$(grep -v '^damaged: \|^mended: \|^  \|^exit ' "$work/check_--all.default.out" | head -n 1)
  deviates=$(grep -c '^damaged: \|^mended: ' "$work/check_--all.default.out")
  name=$(basename "$file")
  if [[ $verdict == ok ]]; then
    grep -qx "Error\|Verdict" "$work/info.default.out" && fail "$name: check says ok, info has an Error"
  elif [[ $(tail -n 2 "$work/info.default.out" | head -n 1) != "  $verdict" ]]; then
    fail "$name: info does not end with check's verdict: $verdict"
  fi
  # A clean read with decode problems: "ok, with N decode problems" in check
  # and at the end of info, the JSON's outcome ok beside its N problems.
  json_message=$(sed '$d' "$work/info_--json.default.out" |
    /usr/bin/python3 -c 'import json, sys
doc = json.load(sys.stdin)
n = sum(1 for p in doc["problems"] if not p["budget"])
plural = "" if n == 1 else "s"
print(f"ok, with {n} decode problem{plural}"
      if doc["outcome"]["kind"] == "ok" and n else doc["outcome"]["message"])')
  [[ $json_message == "$verdict" ]] || fail "$name: info --json says '$json_message', check '$verdict'"
  for tag in info info_--json; do
    info_exit=$(tail -n 1 "$work/$tag.default.out")
    check_exit=$(tail -n 1 "$work/check_--all.default.out")
    if ((deviates == 0)); then
      [[ $info_exit == "$check_exit" ]] || fail "$name: asfdemux ${tag//_/ } exits otherwise than check"
    else
      [[ $check_exit == "exit 1" && $info_exit =~ ^exit\ [013]$ ]] ||
        fail "$name: asfdemux ${tag//_/ } $info_exit, check --all $check_exit on a file with damage or mends"
    fi
  done
done

if ((count == 0)); then
  fail "no corpus files in $corpus"
fi
echo "$count files, $failures failures"
((failures == 0))
