#!/usr/bin/env bash
# Times zrawconv against dcraw_emu and dcraw on the real photo, alternating the commands
# run by run (hyperfine, one run of each per round, the order swapped every round, so a
# change of the machine's speed during the measurement falls on all of them alike): on
# every core, then zrawconv and dcraw_emu pinned to two (taskset -c 0,1), with the CPU
# time of both; a batch of BATCH copies converted 16 at a time (zrawconv -j 16 against
# dcraw_emu run 16 at a time by xargs -P 16); and peak resident memory: of the host
# process and of the develop helper apart (bench/convert_peak.cpp, since /usr/bin/time
# reports only the larger of a process and its children), beside dcraw_emu's and
# dcraw's with /usr/bin/time -v.
# Needs: ZRAW_SETUP_BENCH=1 bash scripts/setup.sh (hyperfine, dcraw, time).
#
#   BUILD=DIR   the build tree (default build/bench)
#   RUNS=N      rounds, so runs of each command (default 10)
#   PEAKS=N     memory measurements of each; the median is reported (default 3)
#   BATCH=N     photos in the batch (default 32), timed BATCH_RUNS times (default 3)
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

# Pinned to two cores: the develop's threads and LibRaw's OpenMP team share them.
pinned_names=("zrawconv on 2 cores" "dcraw_emu -T -6 -w on 2 cores")
pinned_commands=("taskset -c 0,1 ${commands[0]}" "taskset -c 0,1 ${commands[1]}")
for ((round = 1; round <= rounds; ++round)); do
  order=(0 1)
  if ((round % 2 == 0)); then order=(1 0); fi
  args=()
  for i in "${order[@]}"; do args+=(-n "${pinned_names[$i]}" "${pinned_commands[$i]}"); done
  hyperfine -N --runs 1 --style none --export-json "$work/pinned-$round.json" "${args[@]}" \
    >/dev/null
done

# The batch: each side converts its own copies into a fresh folder.
batch=${BATCH:-32}
batch_runs=${BATCH_RUNS:-3}
mkdir "$work/batch-z" "$work/batch-d"
for ((i = 0; i < batch; ++i)); do
  cp "$photo" "$work/batch-z/p$i.CR2"
  cp "$photo" "$work/batch-d/p$i.CR2"
done
cat >"$work/batch-zrawconv.sh" <<SH
rm -rf "$work/batch-z-out" && mkdir "$work/batch-z-out" &&
  "$build/bin/zrawconv" -j 16 -o "$work/batch-z-out" "$work"/batch-z/*.CR2 2>/dev/null
SH
cat >"$work/batch-dcraw_emu.sh" <<SH
rm -f "$work"/batch-d/*.tiff &&
  printf '%s\\0' "$work"/batch-d/*.CR2 | xargs -0 -P 16 -n 1 dcraw_emu -T -6 -w
SH
hyperfine -N --runs "$batch_runs" --style none --export-json "$work/batch.json" \
  -n "zrawconv -j 16" "bash $work/batch-zrawconv.sh" \
  -n "dcraw_emu, 16 at a time" "bash $work/batch-dcraw_emu.sh" >/dev/null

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

python3 - "$work" "$rounds" "$dcraw_emu_peak" "$dcraw_peak" "$zrawconv_peak" "$batch" \
  "${names[@]}" <<'PY'
import json, statistics, sys

work, rounds, dcraw_emu_peak, dcraw_peak, zrawconv_peak, batch = sys.argv[1:7]
names = sys.argv[7:]

def collect(prefix):
    times, cpu = {}, {}
    for r in range(1, int(rounds) + 1):
        for result in json.load(open(f"{work}/{prefix}-{r}.json"))["results"]:
            if any(code != 0 for code in result["exit_codes"]):
                sys.exit(f"{result['command']} failed in round {r}")
            times.setdefault(result["command"], []).extend(result["times"])
            # hyperfine reports the mean user and system time of the runs, one run here.
            cpu.setdefault(result["command"], []).append(result["user"] + result["system"])
    return times, cpu

times, cpu = collect("round")
pinned, pinned_cpu = collect("pinned")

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
print(f"zrawconv / dcraw_emu wall time: {ratio:.2f} (goal ≤ 0.40)")

print()
print(f"Pinned to two cores (`taskset -c 0,1`), {rounds} alternating rounds; CPU time is user "
      "plus system time of the process and its children:")
print()
print("| Command | Mean [s] | Min [s] | Max [s] | CPU time [s] |")
print("|:---|---:|---:|---:|---:|")
for name in ("zrawconv on 2 cores", "dcraw_emu -T -6 -w on 2 cores"):
    t = pinned[name]
    sd = statistics.stdev(t) if len(t) > 1 else 0.0
    print(f"| `{name}` | {statistics.mean(t):.3f} ± {sd:.3f} | {min(t):.3f} | {max(t):.3f} "
          f"| {statistics.mean(pinned_cpu[name]):.3f} |")
pinned_ratio = (statistics.mean(pinned["zrawconv on 2 cores"]) /
                statistics.mean(pinned["dcraw_emu -T -6 -w on 2 cores"]))
cpu_ratio = statistics.mean(cpu["zrawconv"]) / statistics.mean(cpu["dcraw_emu -T -6 -w"])
print()
print(f"zrawconv / dcraw_emu wall time on 2 cores: {pinned_ratio:.2f} (goal ≤ 0.70)")
print(f"zrawconv / dcraw_emu CPU time on every core: {cpu_ratio:.2f} (goal ≤ 1.00; "
      f"{statistics.mean(cpu['zrawconv']):.3f} s against {statistics.mean(cpu['dcraw_emu -T -6 -w']):.3f} s)")

batch_results = {r["command"]: r for r in json.load(open(f"{work}/batch.json"))["results"]}
for r in batch_results.values():
    if any(code != 0 for code in r["exit_codes"]):
        sys.exit(f"the batch of {r['command']} failed")
rates = {name: int(batch) / statistics.median(r["times"]) for name, r in batch_results.items()}
print()
print(f"A batch of {batch} copies of the photo, median of {len(next(iter(batch_results.values()))['times'])} runs:")
print()
print("| Command | photos per second |")
print("|:---|---:|")
for name, rate in rates.items():
    print(f"| `{name}` | {rate:.2f} |")
print()
print(f"zrawconv -j 16 / dcraw_emu 16 at a time, photos per second: "
      f"{rates['zrawconv -j 16'] / rates['dcraw_emu, 16 at a time']:.2f}")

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
