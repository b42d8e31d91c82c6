#!/usr/bin/env bash
# Times zrawconv against dcraw_emu and dcraw on the real photo, alternating the commands
# run by run (hyperfine, one run of each per round, the order swapped every round, so a
# change of the machine's speed during the measurement falls on all of them alike), and
# measures peak resident memory: of the host process and of the develop helper apart
# (bench/convert_peak.cpp, since /usr/bin/time reports only the larger of a process and
# its children), beside dcraw_emu's and dcraw's with /usr/bin/time -v.
# Needs: ZRAW_SETUP_BENCH=1 bash scripts/setup.sh (hyperfine, dcraw, time).
#
#   BUILD=DIR   the build tree (default build/bench)
#   RUNS=N      rounds, so runs of each command (default 10)
#   PEAKS=N     memory measurements of each; the median is reported (default 3)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
photo=/usr/share/doc/rawtran/IMG_5952.CR2
build=${BUILD:-$top/build/bench}
rounds=${RUNS:-10}
peaks=${PEAKS:-3}
bash "$top/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DZRAW_TESTS=OFF
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$photo" "$work/a.CR2"; cp "$photo" "$work/b.CR2"; cp "$photo" "$work/c.CR2"


names=(zrawconv "dcraw_emu -T -6 -w" "dcraw -T -6 -w")
commands=("$build/bin/zrawconv $work/a.CR2 $work/a.tiff"
          "dcraw_emu -T -6 -w $work/b.CR2"
          "dcraw -T -6 -w $work/c.CR2")

# Warm-up: the photo and the programs in the page cache.
for command in "${commands[@]}"; do $command >/dev/null; $command >/dev/null; done
for ((round = 1; round <= rounds; ++round)); do
  order=(0 1 2)
  if ((round % 2 == 0)); then order=(2 1 0); fi
  args=()
  for i in "${order[@]}"; do args+=(-n "${names[$i]}" "${commands[$i]}"); done
  hyperfine -N --runs 1 --style none --export-json "$work/round-$round.json" "${args[@]}" \
    >/dev/null
done

# The median of PEAKS runs of a command under /usr/bin/time -v, in KiB.
peak_time() {
  for ((i = 0; i < peaks; ++i)); do
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'
  done | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}
for ((i = 0; i < peaks; ++i)); do
  "$build/bin/convert_peak" "$work/a.CR2" "$work/a.tiff" >>"$work/peaks.txt"
done
dcraw_emu_peak=$(peak_time dcraw_emu -T -6 -w "$work/b.CR2")
dcraw_peak=$(peak_time dcraw -T -6 -w "$work/c.CR2")
zrawconv_peak=$(peak_time "$build/bin/zrawconv" "$work/a.CR2" "$work/a.tiff")

python3 - "$work" "$rounds" "$dcraw_emu_peak" "$dcraw_peak" "$zrawconv_peak" "${names[@]}" <<'PY'
import json, statistics, sys

work, rounds, dcraw_emu_peak, dcraw_peak, zrawconv_peak = sys.argv[1:6]
names = sys.argv[6:]
times = {name: [] for name in names}
for r in range(1, int(rounds) + 1):
    for result in json.load(open(f"{work}/round-{r}.json"))["results"]:
        if any(code != 0 for code in result["exit_codes"]):
            sys.exit(f"{result['command']} failed in round {r}")
        times[result["command"]].extend(result["times"])

# The table as hyperfine writes it, which bench/run.sh reads.
fastest = min(statistics.mean(t) for t in times.values())
print(f"Wall time, {rounds} alternating rounds:")
print()
print("| Command | Mean [s] | Min [s] | Max [s] | Relative |")
print("|:---|---:|---:|---:|---:|")
for name in names:
    t = times[name]
    sd = statistics.stdev(t) if len(t) > 1 else 0.0
    print(f"| `{name}` | {statistics.mean(t):.3f} ± {sd:.3f} | {min(t):.3f} | {max(t):.3f} "
          f"| {statistics.mean(t) / fastest:.2f} |")
ratio = statistics.mean(times["zrawconv"]) / statistics.mean(times["dcraw_emu -T -6 -w"])
print()
print(f"zrawconv / dcraw_emu wall time: {ratio:.2f} (goal ≤ 1.00)")

runs = [line.split() for line in open(f"{work}/peaks.txt")]
if any(run[1] != "0" for run in runs):
    sys.exit("convert_peak did not convert: " + " ".join(" ".join(run) for run in runs))
host = statistics.median(int(run[3]) for run in runs)
helper = statistics.median(int(run[5]) for run in runs)
base = int(dcraw_emu_peak)
print()
print("| process | peak RSS (KiB) | / dcraw_emu | goal |")
print("|:---|---:|---:|---:|")
print(f"| host of libzraw.so (bench/convert_peak.cpp) | {host:.0f} | {host / base:.2f} | ≤ 1.10 |")
print(f"| its develop helper (edsdk-develop) | {helper:.0f} | {helper / base:.2f} | ≤ 1.10 |")
print(f"| zrawconv, the larger of its two processes | {zrawconv_peak} | "
      f"{int(zrawconv_peak) / base:.2f} | — |")
print(f"| dcraw_emu -T -6 -w | {base} | 1.00 | — |")
print(f"| dcraw -T -6 -w | {dcraw_peak} | {int(dcraw_peak) / base:.2f} | — |")
PY
