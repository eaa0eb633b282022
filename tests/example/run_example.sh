#!/bin/sh
# run_example.sh EXAMPLE PAYLOAD_DUMP SAMPLE CORPUS_DIR
# The example reads in 64 KiB buffers, so payloads cross buffer ends; joined,
# its lines must equal payload_dump's, which gets the whole file as one buffer.
set -eu
example=$1 dump=$2 sample=$3 corpus=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Files of several sizes that parse to the end, so that payloads straddle
# many buffer ends.
for file in "$sample" "$corpus/wincs-tallship-medium.wmv" "$corpus/fatesuite-wmv8_x8intra.wmv"; do
  [ -f "$file" ] || fail "no $file"
  "$dump" "$file" >"$scratch/expected" || fail "payload_dump failed on $file"
  "$example" "$file" >"$scratch/out" 2>"$scratch/err" || fail "exit $? on $file: $(cat "$scratch/err")"
  [ -s "$scratch/out" ] || fail "no payloads in $file"
  cmp -s "$scratch/expected" "$scratch/out" ||
    fail "$file: payloads differ from a one-buffer run: $(diff "$scratch/expected" "$scratch/out" | head -5)"
done

# Cut short: exit 1, says so, and prints only payloads that were whole.
head -c 150000 "$sample" >"$scratch/cut.wmv"
"$dump" "$sample" >"$scratch/expected"
status=0
"$example" "$scratch/cut.wmv" >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" = 1 ] || fail "cut file: exit $status, not 1"
grep -q "cut short" "$scratch/err" || fail "cut file: stderr says $(cat "$scratch/err")"
[ -s "$scratch/out" ] || fail "cut file: no payload printed"
head -n "$(wc -l <"$scratch/out")" "$scratch/expected" | cmp -s - "$scratch/out" ||
  fail "cut file: the payloads printed are not the file's first ones"

# A file that is not there: exit 2, nothing on stdout.
status=0
"$example" "$scratch/missing.wmv" >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" = 2 ] && [ ! -s "$scratch/out" ] || fail "missing file: exit $status"
