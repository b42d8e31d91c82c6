#!/usr/bin/env bash
# The C host example, run as a user runs it: on the generated CR2 (converted), a
# missing file (10), a text named like a raw file (11), and a name that is not UTF-8
# (refused by the host itself).
# Usage: run_host_example.sh HOST LIBRARY MAKE_RAW_FIXTURE
set -euo pipefail
host=$1 library=$2 make_fixture=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
export TMPDIR=$work/tmp
fail() { echo "FAIL: $*" >&2; exit 1; }

"$make_fixture" cr2 "$work/Bild é.CR2"
out=$("$host" "$work/Bild é.CR2" "$work/Bild é.tiff" "$library") || fail "conversion answered $?"
[ "$out" = "convert_raw_to_tiff: 0 (converted)" ] || fail "printed: $out"
[ "$(head -c 4 "$work/Bild é.tiff" | od -An -tx1 | tr -d ' ')" = 49492a00 ] ||
  fail "the output is not a little-endian TIFF"

status=0; out=$("$host" "$work/gone.CR2" "$work/gone.tiff" "$library") || status=$?
[ "$status" = 10 ] && [ "$out" = "convert_raw_to_tiff: 10 (raw file not found)" ] ||
  fail "missing file: $status, $out"

echo "not a photo" >"$work/text.CR2"
status=0; out=$("$host" "$work/text.CR2" "$work/text.tiff" "$library") || status=$?
[ "$status" = 11 ] || fail "text named like a raw file: $status, $out"
[ ! -e "$work/text.tiff" ] || fail "a TIFF was left for the text file"

status=0; "$host" "$work/"$'\xff'".CR2" "$work/x.tiff" "$library" 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "a name that is not UTF-8: $status"

[ -z "$(ls -A "$TMPDIR")" ] || fail "the temporary folder is not empty"
echo "host example: all cases passed"
