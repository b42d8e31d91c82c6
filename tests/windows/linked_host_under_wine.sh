#!/usr/bin/env bash
# A host built with MSVC's tools as a Visual Studio user builds one, against the
# installed tree: zraw.h from include\zraw, zraw.lib from lib\, compiled by clang for
# MSVC's x64 ABI and linked by lld-link, without any C runtime (no MinGW's, no MSVC's:
# its only other import is kernel32.dll). Under Wine it converts the real photo with the
# samples of Linux's dcraw_emu (where that is installed; else dcraw_emu.exe's, within
# its tolerance) and answers 10 for a missing photo.
#
# Usage: linked_host_under_wine.sh BUILD_DIR DCRAW_EMU_EXE
set -euo pipefail
build=$(cd "$1" && pwd) dcraw_emu=$2
here=$(cd "$(dirname "$0")" && pwd)
run=$here/../../cmake/wine-run.sh
export ZRAW_WINEPREFIX=${ZRAW_WINEPREFIX:-$build/wine-prefix}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
photo=/usr/share/doc/rawtran/IMG_5952.CR2
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in clang lld-link llvm-dlltool; do
  command -v $tool >/dev/null || fail "$tool is missing (apt-get install clang lld llvm)"
done
[ -f "$photo" ] || fail "$photo is missing: run scripts/setup.sh"

work=$(mktemp -d /tmp/zraw-linked-XXXXXX)
trap 'rm -rf "$work"' EXIT
win() { printf 'Z:%s' "${1//\//\\}"; }
mkdir "$work/tmp"
export TMP=$(win "$work/tmp") TEMP=$(win "$work/tmp")

echo "== the installed tree has the header and the import library"
prefix=$work/zraw
cmake --install "$build" --prefix "$prefix" >"$work/log" || fail "install: $(cat "$work/log")"
[ -f "$prefix/include/zraw.h" ] || fail "no include/zraw.h"
# Not beside ZRaw.h: on Windows the two names are one file.
[ "$(cd "$prefix/include/zraw" && ls | grep -ci '^zraw\.h$')" = 1 ] || fail "include/zraw holds zraw.h too"
[ -f "$prefix/lib/zraw.lib" ] && [ -f "$prefix/lib/libzraw.dll.a" ] ||
  fail "lib/ holds $(ls "$prefix/lib")"

echo "== built as cl /c and link would build it"
cd "$work"
# /GS- and no runtime library: clang for MSVC neither checks the stack nor asks for one.
clang --target=x86_64-pc-windows-msvc -std=c11 -O2 -ffreestanding -fno-stack-protector \
  -Wall -Wextra -Werror -I "$prefix/include" -c "$here/linked_host.c" -o linked_host.obj
llvm-dlltool -m i386:x86-64 -d "$here/kernel32.def" -l kernel32.lib
lld-link /nologo /subsystem:console /entry:host_start /nodefaultlib /out:linked_host.exe \
  linked_host.obj "$prefix/lib/zraw.lib" kernel32.lib
imports=$("$objdump" -p linked_host.exe | sed -n 's/^[[:space:]]*DLL Name: //p' |
  tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
[ "$imports" = "kernel32.dll zraw.dll " ] || fail "linked_host.exe imports $imports"
# Beside the DLLs, as a program that ships them does.
cp linked_host.exe "$prefix/bin/"

echo "== the real photo"
mkdir "$work/Fotos mit Ä"
cp "$photo" "$work/Fotos mit Ä/Bild é.CR2"
# Wine quotes an argument with blanks on the command line it makes, as Windows' own
# programs do.
out=$("$run" "$prefix/bin/linked_host.exe" "$(win "$work/Fotos mit Ä/Bild é.CR2")" \
  "$(win "$work/Fotos mit Ä/Bild é.tiff")") || fail "the photo answered $?: $out"
[ "$out" = "convert_raw_to_tiff: 0" ] || fail "printed: $out"
samples() { python3 "$here/tiff_samples.py" "$@"; }
cp "$photo" "$work/reference.CR2"
if command -v dcraw_emu >/dev/null; then
  dcraw_emu -T -6 -w "$work/reference.CR2"
  samples compare "$work/reference.CR2.tiff" "$work/Fotos mit Ä/Bild é.tiff" ||
    fail "the samples differ from Linux's dcraw_emu -T -6 -w"
else
  "$run" "$dcraw_emu" -T -6 -w "$(win "$work/reference.CR2")" >/dev/null 2>&1 ||
    fail "dcraw_emu.exe failed on the photo"
  samples compare "$work/reference.CR2.tiff" "$work/Fotos mit Ä/Bild é.tiff" 0.00001 ||
    fail "more than 0.001 % of the samples differ from dcraw_emu.exe -T -6 -w"
fi

echo "== a missing photo"
status=0
out=$("$run" "$prefix/bin/linked_host.exe" "$(win "$work/gone.CR2")" "$(win "$work/gone.tiff")") ||
  status=$?
[ "$status" = 10 ] && [ "$out" = "convert_raw_to_tiff: 10" ] || fail "missing photo: $status, $out"
[ -z "$(ls -A "$work/tmp")" ] || fail "left in the temporary folder: $(ls -A "$work/tmp")"
echo "linked host under Wine: all cases passed"
