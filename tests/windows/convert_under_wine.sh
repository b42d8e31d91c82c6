#!/usr/bin/env bash
# The converter built for Windows, run under Wine as a Windows user runs it: zrawconv.exe
# and the C host example on the real photo, the generated CR2 and CRW, the inputs that
# answer 10 and 11, a read-only photo (through the temporary copy), a failed
# conversion over an existing TIFF, a copy of bin\ alone, one with its helper in
# ..\libexec\zraw\ and one without its helper. The samples are held against Linux's
# dcraw_emu (exactly: the develop takes the values of glibc's pow on every platform) and
# against dcraw_emu.exe built by the same toolchain from the same LibRaw (within 0.001 %:
# with Windows' powf it makes a few interpolation choices otherwise). The TIFFs of the
# photo and of the fixtures are those of Linux's zrawconv byte for byte: tags, profile
# and layout included.
#
# Usage: convert_under_wine.sh ZRAWCONV_EXE HOST_EXE MAKE_FIXTURE_EXE DCRAW_EMU_EXE LINUX_ZRAWCONV HELPER_EXE
set -euo pipefail
zrawconv=$1 host=$2 make_fixture=$3 dcraw_emu=$4 linux_zrawconv=$5 helper=$6
here=$(cd "$(dirname "$0")" && pwd)
run=$here/../../cmake/wine-run.sh
samples() { python3 "$here/tiff_samples.py" "$@"; }
photo=/usr/share/doc/rawtran/IMG_5952.CR2
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$linux_zrawconv" ] ||
  fail "no Linux zrawconv to hold the TIFFs against (ZRAW_LINUX_ZRAWCONV: '$linux_zrawconv')"
# Fails unless the Windows TIFF is, byte for byte, the one Linux's zrawconv makes of the
# same raw file.
same_bytes_as_linux() {
  local raw=$1 tiff=$2 linux_tiff
  linux_tiff=$work/linux-zrawconv-$(basename "$raw").tiff
  "$linux_zrawconv" "$raw" "$linux_tiff" || fail "Linux's zrawconv answered $? for ${raw##*/}"
  cmp "$linux_tiff" "$tiff" >&2 || fail "${tiff##*/} differs from Linux's TIFF of ${raw##*/}"
}

# Under /tmp, which Wine reaches as Z:\tmp; the Windows names of the files are built
# from the Unix ones.
work=$(mktemp -d /tmp/zraw-wine-XXXXXX)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
win() { printf 'Z:%s' "${1//\//\\}"; }
mkdir "$work/tmp"
# The temporary folder of the Windows programs: GetTempPathW reads TMP.
export TMP=$(win "$work/tmp") TEMP=$(win "$work/tmp")
# Wine passes the Unix environment on; WINEPATH is not needed, every program is named.
tmp_is_empty() { [ -z "$(ls -A "$work/tmp")" ] || fail "left in the temporary folder: $(ls -A "$work/tmp")"; }

# Converts with the host example; prints nothing, answers the converter's result.
convert() {
  local status=0
  "$run" "$host" "$(win "$1")" "$(win "$2")" >/dev/null 2>&1 || status=$?
  return $status
}

echo "== the real photo, in a folder and under a name with spaces and non-ASCII letters"
[ -f "$photo" ] || fail "$photo is missing: run scripts/setup.sh"
mkdir -p "$work/Fotos mit Ä/in"
cp "$photo" "$work/Fotos mit Ä/in/Bild 5952 é.CR2"
"$run" "$zrawconv" "$(win "$work/Fotos mit Ä/in/Bild 5952 é.CR2")" \
  "$(win "$work/Fotos mit Ä/Ausgabe ß.tiff")" || fail "zrawconv.exe answered $?"
tmp_is_empty
cp "$photo" "$work/reference.CR2"
"$run" "$dcraw_emu" -T -6 -w "$(win "$work/reference.CR2")" >/dev/null 2>&1 ||
  fail "dcraw_emu.exe failed on the photo"
samples compare "$work/reference.CR2.tiff" "$work/Fotos mit Ä/Ausgabe ß.tiff" 0.00001 ||
  fail "more than 0.001 % of the samples differ from dcraw_emu.exe -T -6 -w"
# What the photo's conversions are held against: Linux's dcraw_emu exactly where it is
# installed (scripts/setup.sh installs it), else dcraw_emu.exe within its tolerance.
linux=
exact=("$work/reference.CR2.tiff" 0.00001)
if command -v dcraw_emu >/dev/null; then
  linux=yes
  cp "$photo" "$work/linux.CR2"
  dcraw_emu -T -6 -w "$work/linux.CR2"
  exact=("$work/linux.CR2.tiff")
  samples compare "${exact[0]}" "$work/Fotos mit Ä/Ausgabe ß.tiff" ||
    fail "the samples differ from Linux's dcraw_emu -T -6 -w"
fi
same_bytes_as_linux "$work/reference.CR2" "$work/Fotos mit Ä/Ausgabe ß.tiff"

echo "== the generated CR2 and CRW"
for kind in cr2 crw; do
  name=fixture.${kind^^}
  "$run" "$make_fixture" "$kind" "$(win "$work/$name")" >/dev/null || fail "no $kind fixture"
  cp "$work/$name" "$work/reference-$name"
  convert "$work/$name" "$work/$kind.tiff" || fail "$kind fixture answered $?"
  "$run" "$dcraw_emu" -T -6 -w "$(win "$work/reference-$name")" >/dev/null 2>&1 ||
    fail "dcraw_emu.exe failed on the $kind fixture"
  samples compare "$work/reference-$name.tiff" "$work/$kind.tiff" 0.00001 ||
    fail "more than 0.001 % of the $kind fixture's samples differ from dcraw_emu.exe"
  if [ -n "$linux" ]; then
    cp "$work/$name" "$work/linux-$name"
    dcraw_emu -T -6 -w "$work/linux-$name"
    samples compare "$work/linux-$name.tiff" "$work/$kind.tiff" ||
      fail "the $kind fixture's samples differ from Linux's dcraw_emu"
  fi
  same_bytes_as_linux "$work/reference-$name" "$work/$kind.tiff"
done
tmp_is_empty

echo "== inputs that answer 10 and 11, and leave nothing"
mkdir "$work/bad" "$work/bad/a.cr2"
echo "not a photo" >"$work/bad/notes.txt"
head -c 4096 "$photo" >"$work/bad/truncated.CR2"
: >"$work/bad/empty.CR2"
cases=("missing.CR2 10" "notes.txt 11" "a.cr2 11" "truncated.CR2 11" "empty.CR2 11")
for c in "${cases[@]}"; do
  set -- $c
  status=0
  convert "$work/bad/$1" "$work/bad/$1.tiff" || status=$?
  [ "$status" = "$2" ] || fail "$1 answered $status, not $2"
  [ ! -e "$work/bad/$1.tiff" ] || fail "$1 left a TIFF"
done
tmp_is_empty

echo "== a read-only photo goes through the temporary copy"
mkdir "$work/readonly"
cp "$photo" "$work/readonly/IMG_5952.CR2"
"$run" cmd /c attrib +r "$(win "$work/readonly/IMG_5952.CR2")" >/dev/null
convert "$work/readonly/IMG_5952.CR2" "$work/readonly/IMG_5952.tiff" ||
  fail "the read-only photo answered $?"
samples compare "${exact[0]}" "$work/readonly/IMG_5952.tiff" "${exact[@]:1}" ||
  fail "the read-only photo's samples differ from ${exact[0]##*/}'s"
cmp -s "$photo" "$work/readonly/IMG_5952.CR2" || fail "the read-only photo was changed"
tmp_is_empty

echo "== a failed conversion keeps the TIFF that stood there"
echo "an older TIFF" >"$work/bad/kept.tiff"
status=0
convert "$work/bad/truncated.CR2" "$work/bad/kept.tiff" || status=$?
[ "$status" = 11 ] || fail "the truncated raw answered $status"
[ "$(cat "$work/bad/kept.tiff")" = "an older TIFF" ] || fail "the TIFF that stood there was lost"
[ "$(ls -A "$work/bad" | grep -c '^\.edsdk-')" = 0 ] || fail "a sibling of the TIFF was left"
tmp_is_empty

echo "== the build puts the helper beside the DLLs"
bin=$(dirname "$zrawconv")
[ "$(dirname "$helper")" = "$bin" ] || fail "the develop helper was built at $helper, not in $bin"

echo "== a copy of bin\\ alone converts the photo"
# As a Windows user copies a program's folder: the DLLs, the helper and zrawconv.exe
# together, nothing of the build tree around them.
mkdir -p "$work/alone/Programme" "$work/alone/Fotos"
cp "$zrawconv" "$helper" "$bin"/*.dll "$work/alone/Programme/"
cp "$photo" "$work/alone/Fotos/IMG_5952.CR2"
"$run" "$work/alone/Programme/zrawconv.exe" "$(win "$work/alone/Fotos/IMG_5952.CR2")" ||
  fail "zrawconv.exe copied alone answered $?"
samples compare "${exact[0]}" "$work/alone/Fotos/IMG_5952.tiff" "${exact[@]:1}" ||
  fail "the samples of the copy of bin differ from ${exact[0]##*/}'s"
tmp_is_empty

echo "== a helper at ..\\libexec\\zraw\\ is found when none is beside the DLLs"
mkdir -p "$work/posix/bin" "$work/posix/libexec/zraw"
cp "$zrawconv" "$bin"/*.dll "$work/posix/bin/"
cp "$helper" "$work/posix/libexec/zraw/"
cp "$work/fixture.CR2" "$work/posix/fixture.CR2"
"$run" "$work/posix/bin/zrawconv.exe" "$(win "$work/posix/fixture.CR2")" ||
  fail "zrawconv.exe with its helper in ..\\libexec\\zraw answered $?"
fixture=("$work/reference-fixture.CR2.tiff" 0.00001)
[ -z "$linux" ] || fixture=("$work/linux-fixture.CR2.tiff")
samples compare "${fixture[0]}" "$work/posix/fixture.tiff" "${fixture[@]:1}" ||
  fail "the fixture's samples differ with the helper in ..\\libexec\\zraw"
tmp_is_empty

echo "== a copy of the converter without its develop helper says where it looked"
mkdir -p "$work/lonely/bin"
cp "$zrawconv" "$bin"/*.dll "$work/lonely/bin/"
status=0
said=$("$run" "$work/lonely/bin/zrawconv.exe" "$(win "$work/bad/truncated.CR2")" "$(win "$work/x.tiff")" 2>&1 >/dev/null) ||
  status=$?
expected="zrawconv: $(win "$work/bad/truncated.CR2"): the develop helper $(win "$work/lonely/bin/edsdk-develop.exe") is missing"
[ "$status" = 11 ] || fail "without its helper zrawconv.exe answered $status"
[ "${said%$'\r'}" = "$expected" ] || fail "without its helper zrawconv.exe said: $said"
[ ! -e "$work/x.tiff" ] || fail "a TIFF was written without a helper"
tmp_is_empty
echo "converter under Wine: all cases passed"
