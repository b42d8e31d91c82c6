#!/usr/bin/env bash
# zraw.h as the hosts' compilers take it: C89 and C11, C++98 and C++17, on Linux, with
# mingw-w64 for Windows and with clang for MSVC's x64 ABI, warnings as errors; and one
# C++ file with ZRaw.h as well, in either order.
#
# Usage: zraw_header_check.sh SOURCE_DIR [require]
#   require: a compiler that is missing fails the check (the Windows build, whose
#   script installs them all); without it, it is skipped and said so.
set -euo pipefail
source=$1 require=${2:-}
here=$source/tests/raw
host=$here/zraw_header_host.c order=$here/zraw_header_order.cpp
include=(-I "$source/raw")
strict=(-Werror -Wall -Wextra -pedantic -fsyntax-only)
failed=0

# check COMPILER LABEL ARGS...: compiles with COMPILER, or skips (fails when required)
# when it is not installed.
check() {
  local compiler=$1 label=$2; shift 2
  if ! command -v "$compiler" >/dev/null; then
    if [ -n "$require" ]; then
      echo "FAIL: $label: $compiler is not installed"; failed=1
    else
      echo "skipped: $label ($compiler is not installed)"
    fi
    return 0
  fi
  if "$compiler" "${strict[@]}" "${include[@]}" "$@"; then
    echo "ok: $label"
  else
    echo "FAIL: $label"; failed=1
  fi
}

check gcc "C89" -std=c89 -x c "$host"
check gcc "C11, u\"...\"" -std=c11 -x c "$host"
check g++ "C++98" -std=c++98 -x c++ "$host"
check g++ "C++17, u\"...\"" -std=c++17 -x c++ "$host"
check g++ "C++, ZRaw.h first" -std=c++17 "$order"
check g++ "C++, zraw.h first" -std=c++17 -DZRAW_C_HEADER_FIRST "$order"

mingw=x86_64-w64-mingw32-gcc
check $mingw "mingw-w64 C89, L\"...\"" -std=c89 -x c "$host"
check $mingw "mingw-w64 C++17" -std=c++17 -x c++ "$host"
check $mingw "mingw-w64 C++, ZRaw.h first" -std=c++17 -x c++ "$order"
check $mingw "mingw-w64 C++, zraw.h first" -std=c++17 -x c++ -DZRAW_C_HEADER_FIRST "$order"

msvc=(--target=x86_64-pc-windows-msvc)
check clang "MSVC x64 C89, L\"...\"" "${msvc[@]}" -std=c89 -x c "$host"
check clang "MSVC x64 C11" "${msvc[@]}" -std=c11 -x c "$host"
check clang "MSVC x64 C++17" "${msvc[@]}" -std=c++17 -x c++ "$host"
check clang "MSVC x64 C++, ZRaw.h first" "${msvc[@]}" -std=c++17 -x c++ "$order"
check clang "MSVC x64 C++, zraw.h first" "${msvc[@]}" -std=c++17 -x c++ -DZRAW_C_HEADER_FIRST "$order"
# The installed C++ header alone, as a file system that ignores letter case (Windows')
# shows its folder: there, a "zraw.h" beside ZRaw.h is ZRaw.h itself.
folded=$(mktemp -d)
trap 'rm -rf "$folded"' EXIT
cp "$source/raw/ZRaw.h" "$folded/ZRaw.h"
ln -s ZRaw.h "$folded/zraw.h"
cat >"$folded/alone.cpp" <<'EOF'
#include "ZRaw.h"
static_assert(zrawerr_ok == 0 && zrawerr_raw_missing == 10 && zrawerr_not_converted == 11,
              "the result codes");
int convert(const ZFileLocation& raw, const ZFileLocation& tiff) {
  const convert_raw_to_tiff_fn entry = &convert_raw_to_tiff;
  return entry(raw, tiff);
}
EOF
include=(-I "$folded")
check g++ "C++, ZRaw.h alone where zraw.h names it too" -std=c++17 "$folded/alone.cpp"
exit $failed
