#!/usr/bin/env bash
# The Windows packages as a user gets them: CPack's zip of the build tree, unpacked into
# a fresh folder, holds the kit's layout (bin\ with the DLLs, the helper and
# zrawconv.exe and nothing else; the headers; the import libraries; the documents and
# the example; the debug files), and its zrawconv.exe converts the photo with Linux's
# samples.
#
# Usage: package_under_wine.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
here=$(cd "$(dirname "$0")" && pwd)
run=$here/../../cmake/wine-run.sh
photo=/usr/share/doc/rawtran/IMG_5952.CR2
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d /tmp/zraw-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
win() { printf 'Z:%s' "${1//\//\\}"; }
export ZRAW_WINEPREFIX=${ZRAW_WINEPREFIX:-$build/wine-prefix}

# What every package holds, relative to its top; the C header and MSVC's import
# library where the tree makes them.
binaries=(bin/edsdk-develop.exe bin/edsdk.dll bin/zraw.dll bin/zrawconv.exe)
expected=("${binaries[@]}" include/zraw/ZRaw.h lib/libzraw.dll.a
          share/doc/zraw/README.md share/doc/zraw/LICENSE share/doc/zraw/THIRD_PARTY_NOTICES.md
          share/doc/zraw/examples/host_windows.c
          debug/edsdk-develop.exe.debug debug/edsdk.dll.debug debug/zraw.dll.debug
          debug/zrawconv.exe.debug)
[ ! -f "$source/raw/zraw.h" ] || expected+=(include/zraw/zraw.h)
[ ! -f "$source/raw/zraw.def" ] || expected+=(lib/zraw.lib)
holds_the_kit() {  # FOLDER WHAT
  local f
  for f in "${expected[@]}"; do
    [ -f "$1/$f" ] || fail "$2 has no ${f//\//\\}"
  done
  [ "$(cd "$1/bin" && ls | sort | tr '\n' ' ')" = "$(printf '%s\n' "${binaries[@]#bin/}" | sort | tr '\n' ' ')" ] ||
    fail "$2's bin\\ holds $(ls "$1/bin" | tr '\n' ' ')"
}

# Linux's samples of the photo, where Linux's dcraw_emu is installed.
reference=
if command -v dcraw_emu >/dev/null; then
  cp "$photo" "$work/linux.CR2"
  dcraw_emu -T -6 -w "$work/linux.CR2"
  reference=$work/linux.CR2.tiff
fi
converts_the_photo() {  # ZRAWCONV WHAT
  mkdir -p "$work/photos"
  rm -f "$work/photos/"*
  cp "$photo" "$work/photos/IMG_5952.CR2"
  "$run" "$1" "$(win "$work/photos/IMG_5952.CR2")" || fail "$2's zrawconv.exe answered $?"
  [ -s "$work/photos/IMG_5952.tiff" ] || fail "$2's zrawconv.exe wrote no TIFF"
  [ -z "$reference" ] || python3 "$here/tiff_samples.py" compare "$reference" "$work/photos/IMG_5952.tiff" ||
    fail "the samples of $2's zrawconv.exe differ from Linux's dcraw_emu -T -6 -w"
}

echo "== the zip"
(cd "$build" && cpack -G ZIP -B "$work/cpack" >/dev/null) || fail "cpack -G ZIP failed"
zips=("$work"/cpack/*.zip)
[ ${#zips[@]} = 1 ] && [ -f "${zips[0]}" ] || fail "cpack made no zip"
mkdir "$work/unzipped"
python3 -m zipfile -e "${zips[0]}" "$work/unzipped"
top=$work/unzipped/$(basename "${zips[0]}" .zip)
[ -d "$top" ] || fail "the zip has no folder $(basename "$top")"
holds_the_kit "$top" "the zip"
converts_the_photo "$top/bin/zrawconv.exe" "the zip"

echo "packages under Wine: all cases passed"
