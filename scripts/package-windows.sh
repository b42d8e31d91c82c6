#!/usr/bin/env bash
# Builds the Windows packages from the Windows build tree in build/windows, into
# build/windows/packages: the zip of the kit (bin\, include\zraw\, lib\, share\doc\zraw\,
# debug\) and its installer (NSIS, from Debian's nsis).
# Builds the tree first (scripts/test-windows.sh's way, without the test suites when
# it does not exist yet). Needs root for the packages it installs the first time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
dir=build/windows
if [ ! -f "$dir/CMakeCache.txt" ]; then
  bash "$top/scripts/test-windows.sh" -DZRAW_TESTS=OFF
else
  cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)"
fi
echo "== packaging $dir"
command -v makensis >/dev/null ||
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends nsis
(cd "$dir" && cpack -G ZIP && cpack -G NSIS)
ls -l "$dir"/packages/*.zip "$dir"/packages/*.exe
