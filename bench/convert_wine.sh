#!/usr/bin/env bash
# Times the Windows build's conversion of the real photo under Wine beside dcraw_emu on
# Linux and LibRaw's dcraw_emu.exe under Wine (informative: Wine's own start and file
# system are in the figures), alternating the commands run by run as convert.sh does
# (hyperfine, one run of each per round, the order swapped every round). Prints a
# markdown section; bench/run.sh puts it into bench/README.md when a Windows build exists.
#
#   WINDOWS_BUILD=DIR   the Windows build tree (default build/windows, as
#                       scripts/test-windows.sh makes it)
#   WINDOWS_DEPS=DIR    the prefix of scripts/build-windows-deps.sh (default build/windows-deps)
#   RUNS=N              rounds, so runs of each command (default 10)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
photo=/usr/share/doc/rawtran/IMG_5952.CR2
build=${WINDOWS_BUILD:-$top/build/windows}
deps=${WINDOWS_DEPS:-$top/build/windows-deps}
rounds=${RUNS:-10}
run=$top/cmake/wine-run.sh
export ZRAW_WINEPREFIX=$build/wine-prefix
work=$(mktemp -d /tmp/zraw-bench-wine-XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$photo" "$work/a.CR2"; cp "$photo" "$work/b.CR2"; cp "$photo" "$work/c.CR2"
# Forward slashes: hyperfine takes a command apart as a shell would, "\" included.
win() { printf 'Z:%s' "$1"; }
# A wine server that stays between the runs, as a Windows session keeps its services.
WINEPREFIX=$ZRAW_WINEPREFIX /usr/lib/wine/wineserver -p60 2>/dev/null || true

names=("zrawconv.exe under Wine" "dcraw_emu.exe -T -6 -w under Wine" "dcraw_emu -T -6 -w on Linux")
commands=("$run $build/bin/zrawconv.exe $(win "$work/a.CR2") $(win "$work/a.tiff")"
          "$run $deps/bin/dcraw_emu.exe -T -6 -w $(win "$work/b.CR2")"
          "dcraw_emu -T -6 -w $work/c.CR2")
for command in "${commands[@]}"; do $command >/dev/null 2>&1; $command >/dev/null 2>&1; done
for ((round = 1; round <= rounds; ++round)); do
  order=(0 1 2)
  if ((round % 2 == 0)); then order=(2 1 0); fi
  args=()
  for i in "${order[@]}"; do args+=(-n "${names[$i]}" "${commands[$i]}"); done
  hyperfine -N --runs 1 --style none --export-json "$work/round-$round.json" "${args[@]}" \
    >/dev/null
done
python3 - "$work" "$rounds" "${names[@]}" <<'PY'
import json, statistics, sys
work, rounds, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
times = {n: [] for n in names}
for r in range(1, rounds + 1):
    for result in json.load(open(f"{work}/round-{r}.json"))["results"]:
        times[result["command"]].extend(result["times"])
base = statistics.mean(times[names[2]])
print(f"Wall time, {rounds} alternating rounds (informative: Wine's start and file system are in the Windows figures):")
print()
print("| Command | Mean [s] | Min [s] | Max [s] | / dcraw_emu on Linux |")
print("|:---|---:|---:|---:|---:|")
for n in names:
    t = times[n]
    print(f"| {n} | {statistics.mean(t):.3f} ± {statistics.stdev(t):.3f} | {min(t):.3f} | {max(t):.3f} | {statistics.mean(t) / base:.2f} |")
PY
