#!/usr/bin/env bash
# Cross-builds for Windows with mingw-w64 into build/windows, the converter and the test
# suites included, and runs them under Wine. LibRaw, libtiff and LittleCMS are built
# for Windows first, once, into build/windows-deps (scripts/build-windows-deps.sh).
# Extra arguments go to the first configure, after -DZRAW_TESTS=ON (so -DZRAW_TESTS=OFF
# builds the libraries alone). Needs root for the packages it installs the first time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)
dir=build/windows

need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
command -v python3 >/dev/null || need+=(python3)  # reads the TIFFs back in tests/windows
command -v clang >/dev/null || need+=(clang)        # compiles zraw.h for MSVC's x64 ABI
command -v llvm-dlltool >/dev/null || need+=(llvm)   # makes zraw.lib, MSVC's import library
command -v lld-link >/dev/null || need+=(lld)        # links the MSVC-built host of the tests
command -v makensis >/dev/null || need+=(nsis)       # the installer of scripts/package-windows.sh
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing ${need[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
fi

deps=$top/build/windows-deps
bash "$top/scripts/build-windows-deps.sh" "$deps"

# The Windows TIFFs must be Linux's byte for byte: the converter of the normal Linux
# build (scripts/test.sh's, configured here when it is missing) makes those.
linux_dir=build/normal
if [ ! -f "$linux_dir/CMakeCache.txt" ]; then
  echo "== configuring $linux_dir"
  cmake -S "$top" -B "$linux_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
echo "== building the Linux converter in $linux_dir"
cmake --build "$linux_dir" -j "$jobs" --target zrawconv zraw edsdk-develop
linux_zrawconv=$top/$linux_dir/bin/zrawconv

if [ ! -f "$dir/CMakeCache.txt" ]; then
  echo "== configuring $dir"
  cmake -S "$top" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZRAW_WINDOWS_DEPS="$deps" -DZRAW_TESTS=ON \
        "$@" >/dev/null
fi
cmake -S "$top" -B "$dir" -DZRAW_LINUX_ZRAWCONV="$linux_zrawconv" >/dev/null
echo "== building $dir"
cmake --build "$dir" -j "$jobs"
echo "== tests under Wine"
# One Wine prefix for the whole run, made before ctest starts programs in parallel.
export ZRAW_WINEPREFIX=$top/$dir/wine-prefix
"$top/cmake/wine-run.sh" cmd /c exit 0
# A wine server that outlives each program (until 30 s after the last one) spares every
# test its own server start.
WINEPREFIX=$ZRAW_WINEPREFIX /usr/lib/wine/wineserver -p30 2>/dev/null || true
if [ -f "$dir/CTestTestfile.cmake" ]; then
  # A test that fails is run once more: now and then a Wine process dies at its start,
  # before the test's own code runs (seen once in some hundred runs). A failure of the
  # code itself fails again.
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900 --repeat until-pass:2)
else
  echo "no test suites configured (ZRAW_TESTS is OFF): zbase built"
fi
