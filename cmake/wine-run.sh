#!/usr/bin/env bash
# Runs a Windows program under Wine for CMake (CMAKE_CROSSCOMPILING_EMULATOR), keeping
# its exit status. The Wine prefix lives in the build folder (ZRAW_WINEPREFIX, else
# wine-prefix/ in the nearest folder above the program with a CMakeCache.txt), so
# builds never share one with the user's; it is made on first use. Standard output
# loses the CR of each CR LF: the runtime's text mode writes them, and CMake's reading
# of a test list would keep them in names.
# Standard error is left as it is.
set -uo pipefail
wine=${ZRAW_WINE:-/usr/lib/wine/wine64}
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine || true)
if [ -z "$wine" ]; then
  echo "wine-run.sh: no Wine found (apt-get install wine64)" >&2
  exit 127
fi
if [ -z "${ZRAW_WINEPREFIX:-}" ]; then
  # The build folder is the nearest one above the program that holds a CMakeCache.txt.
  here=$(cd "$(dirname "$1")" 2>/dev/null && pwd || pwd)
  build=$here
  while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do build=$(dirname "$build"); done
  [ -f "$build/CMakeCache.txt" ] || build=$here
  ZRAW_WINEPREFIX=$build/wine-prefix
fi
export WINEPREFIX=$ZRAW_WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
# No desktop integration or Mono/Gecko prompts when the prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Two runs making one prefix at once (ctest -j) would trip over each other.
  (
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot --init >/dev/null 2>&1
    "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
  ) 9>"$WINEPREFIX.lock"
fi
"$wine" "$@" | sed -u 's/\r$//'
exit "${PIPESTATUS[0]}"
