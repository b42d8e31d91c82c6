#!/usr/bin/env bash
# Times zrawconv against dcraw_emu and dcraw on the real photo, in one hyperfine run,
# and measures the peak memory of each with /usr/bin/time -v.
# Needs: ZRAW_SETUP_BENCH=1 bash scripts/setup.sh (hyperfine, dcraw, time).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
photo=/usr/share/doc/rawtran/IMG_5952.CR2
build=${BUILD:-$top/build/bench}
bash "$top/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DZRAW_TESTS=OFF
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$photo" "$work/a.CR2"; cp "$photo" "$work/b.CR2"; cp "$photo" "$work/c.CR2"
zrawconv="$build/bin/zrawconv $work/a.CR2 $work/a.tiff"
dcraw_emu="dcraw_emu -T -6 -w $work/b.CR2"
dcraw="dcraw -T -6 -w $work/c.CR2"
hyperfine --warmup 2 --runs "${RUNS:-10}" --export-markdown "$work/times.md" \
  -n zrawconv "$zrawconv" -n "dcraw_emu -T -6 -w" "$dcraw_emu" -n "dcraw -T -6 -w" "$dcraw" >&2
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }
echo
cat "$work/times.md"
echo
echo "| command | peak RSS (KiB) |"
echo "|:---|---:|"
echo "| zrawconv | $(peak $zrawconv) |"
echo "| dcraw_emu -T -6 -w | $(peak $dcraw_emu) |"
echo "| dcraw -T -6 -w | $(peak $dcraw) |"
