#!/usr/bin/env bash
# The installed Windows binaries are stripped and their debug information lies apart:
# installs the build tree into a fresh prefix, then for every DLL and program of bin\
# checks that no .debug_* section is left, that a .gnu_debuglink names debug\NAME.debug
# with that file's CRC (what gdb checks before it trusts it), that the debug file holds
# the DWARF and the same section addresses as the program it belongs to, and that the
# stripped programs still convert the photo, with Linux's samples.
#
# Usage: split_debug_info.sh BUILD_DIR OBJDUMP OBJCOPY
set -euo pipefail
build=$1 objdump=$2 objcopy=$3
here=$(cd "$(dirname "$0")" && pwd)
run=$here/../../cmake/wine-run.sh
photo=/usr/share/doc/rawtran/IMG_5952.CR2
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d /tmp/zraw-debug-XXXXXX)
trap 'rm -rf "$work"' EXIT
win() { printf 'Z:%s' "${1//\//\\}"; }
# The build's Wine prefix, not one made beside the installed programs.
export ZRAW_WINEPREFIX=${ZRAW_WINEPREFIX:-$build/wine-prefix}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
prefix=$work/prefix
sections() { "$objdump" -h "$1" | awk '$1 ~ /^[0-9]+$/ { print $2, $4 }'; }
binaries=(zraw.dll edsdk.dll edsdk-develop.exe zrawconv.exe)
for name in "${binaries[@]}"; do
  file=$prefix/bin/$name debug=$prefix/debug/$name.debug
  [ -f "$file" ] || fail "$name was not installed"
  [ -f "$debug" ] || fail "no debug file for $name"
  ! sections "$file" | grep -q '^\.debug_' || fail "$name keeps $(sections "$file" | grep '^\.debug_' | tr '\n' ' ')"
  for wanted in .debug_info .debug_line .debug_abbrev; do
    sections "$debug" | grep -q "^$wanted " || fail "$name.debug has no $wanted"
  done
  "$objcopy" --dump-section .gnu_debuglink="$work/link" "$file" 2>/dev/null ||
    fail "$name has no .gnu_debuglink"
  python3 - "$work/link" "$debug" "$name.debug" <<'EOF' || fail "$name's debug link does not match its debug file"
import struct, sys, zlib
link = open(sys.argv[1], "rb").read()
name = link.split(b"\0", 1)[0].decode()
crc, = struct.unpack("<I", link[-4:])
actual = zlib.crc32(open(sys.argv[2], "rb").read())
if name != sys.argv[3] or crc != actual:
    sys.exit(f"links {name} with CRC {crc:08x}; the file is {sys.argv[3]} with {actual:08x}")
EOF
  # The code sections sit at the same addresses in both, so the DWARF maps onto the
  # stripped program.
  [ "$(sections "$file" | grep -E '^\.(text|data|rdata) ')" = \
    "$(sections "$debug" | grep -E '^\.(text|data|rdata) ')" ] ||
    fail "$name.debug's sections lie elsewhere than $name's"
done

mkdir "$work/photos"
cp "$photo" "$work/photos/IMG_5952.CR2"
"$run" "$prefix/bin/zrawconv.exe" "$(win "$work/photos/IMG_5952.CR2")" ||
  fail "the stripped zrawconv.exe answered $?"
if command -v dcraw_emu >/dev/null; then
  cp "$photo" "$work/linux.CR2"
  dcraw_emu -T -6 -w "$work/linux.CR2"
  python3 "$here/tiff_samples.py" compare "$work/linux.CR2.tiff" "$work/photos/IMG_5952.tiff" ||
    fail "the stripped programs' samples differ from Linux's dcraw_emu -T -6 -w"
else
  [ -s "$work/photos/IMG_5952.tiff" ] || fail "the stripped programs wrote no TIFF"
fi
echo "split debug information: all cases passed"
