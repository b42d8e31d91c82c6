#!/usr/bin/env bash
# Builds the benchmark programs in a Release tree, runs each of them (every figure
# beside its baseline, in the same run), times the whole conversion with
# bench/convert.sh, and writes the table of ratios to bench/README.md.
# Needs: ZRAW_SETUP_BENCH=1 bash scripts/setup.sh (libbenchmark-dev, hyperfine, dcraw, time).
#
#   BUILD=DIR       the build tree (default build/bench)
#   REPETITIONS=N   runs of each benchmark; the table takes their median (default 5)
#   PASSES=N        runs of each program but file_bench, whose repetitions are pooled
#                   (default 5)
#   JOBS=N          parallel compile jobs (default: the number of cores)
#   RUNS=N          hyperfine runs of each conversion, passed to convert.sh (default 10)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build/bench}
repetitions=${REPETITIONS:-5}
passes=${PASSES:-5}

# The same options as convert.sh passes, so its configure step finds nothing to change.
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZRAW_TESTS=OFF -DZRAW_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# develop1 is develop_bench again with one thread on each side.
for area in data stream text file develop develop1; do
  program=$build/bin/${area%1}_bench
  threads=()
  [ "$area" = develop1 ] && threads=(env OMP_NUM_THREADS=1)
  echo "running ${program##*/} ${threads[*]}" >&2
  # A copy of 256 MiB is long enough to be measured in one process as it is.
  if [ "$area" = file ]; then
    "$program" --benchmark_format=json \
      --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
      >"$work/$area.json"
    continue
  fi
  # On a shared machine the short figures move between runs, some ratios by a quarter
  # (UTF-16 to UTF-8 mixed, integer input). Each pass interleaves the repetitions of
  # all the program's benchmarks at random, so that a change of load meets both sides
  # of a row alike, and the passes are separate processes, so that no one process's
  # placement decides: every figure is the median of all the runs of all passes.
  for pass in $(seq "$passes"); do
    "${threads[@]}" "$program" --benchmark_format=json --benchmark_repetitions="$repetitions" \
      --benchmark_min_time=0.1 --benchmark_enable_random_interleaving=true \
      >"$work/$area.$pass.json"
  done
  python3 - "$work" "$area" "$passes" <<'PY'
import json, statistics, sys
work, area, passes = sys.argv[1], sys.argv[2], int(sys.argv[3])
runs, errors, context = {}, {}, None
for k in range(1, passes + 1):
    with open(f"{work}/{area}.{k}.json") as f:
        d = json.load(f)
    context = context or d["context"]
    for b in d["benchmarks"]:
        name = b.get("run_name", b["name"])
        if b.get("error_occurred"):
            errors[name] = b
        elif b.get("run_type") == "iteration":
            runs.setdefault(name, []).append(b)
pooled = list(errors.values())
for name, bs in runs.items():
    m = {"name": name + "_median", "run_name": name, "run_type": "aggregate",
         "aggregate_name": "median", "time_unit": bs[0].get("time_unit", "ns")}
    for key in ("real_time", "cpu_time", "items_per_second", "bytes_per_second"):
        values = [b[key] for b in bs if key in b]
        if values:
            m[key] = statistics.median(values)
    pooled.append(m)
with open(f"{work}/{area}.json", "w") as f:
    json.dump({"context": context, "benchmarks": pooled}, f)
PY
done

# A conversion that cannot be timed (no photo, no dcraw_emu) still leaves the other
# figures in the table; the script then fails at the end.
convert_status=0
echo "running bench/convert.sh" >&2
BUILD="$build" bash "$top/bench/convert.sh" >"$work/convert.md" || convert_status=$?
# The Windows build's conversion under Wine, when scripts/test-windows.sh has made one.
: >"$work/convert_wine.md"
if [ -x "$top/build/windows/bin/zrawconv.exe" ]; then
  echo "running bench/convert_wine.sh" >&2
  bash "$top/bench/convert_wine.sh" >"$work/convert_wine.md" || convert_status=$?
fi

library=$(dpkg-query -W -f='${Version}' libbenchmark-dev 2>/dev/null || echo unknown)
python3 - "$work" "$top/bench/README.md" \
  "$((repetitions * passes)) ($passes interleaved passes of $repetitions; \`ZFile::copy_to\`: $repetitions)" \
  "$load_before" "$convert_status" \
  "$library" <<'PY'
import json, os, re, subprocess, sys

work, readme, repetitions, load_before, convert_status, library = sys.argv[1:7]

# what, our benchmark, its baseline, the goal (our speed / baseline speed), the unit.
ROWS = [
    ("`ZData::append`, single bytes (1 MiB from empty)", "BM_ZDataAppendBytes", "BM_VectorAppendBytes", 0.9, "B"),
    ("`ZData` single bytes written into its spare room (`grow`, `m_data`, `commit`)", "BM_ZDataCommitBytes", "BM_VectorResizeBytes", None, "B"),
    ("`ZData::append`, 4 KiB runs (1 MiB from empty)", "BM_ZDataAppend4KiB", "BM_VectorAppend4KiB", 0.9, "B"),
    ("`ZRStream::read_bytes`, 4 KiB pieces of 64 KiB blocks", "BM_ZRStreamReadBytes/4096", "BM_MemcpyBlocks/4096", 0.8, "B"),
    ("`ZRStream::read_bytes`, 16-byte pieces of 64 KiB blocks", "BM_ZRStreamReadBytes/16", "BM_MemcpyBlocks/16", None, "B"),
    ("`ZRStream::get` over 64 KiB blocks", "BM_ZRStreamGet", "BM_MemcpyBlocksByte", None, "B"),
    ("`ZWStream::write_packed_int` (1, 2 and 4 bytes mixed)", "BM_ZWStreamWritePackedInt", "BM_LoopWritePackedInt", 0.8, "values"),
    ("`ZWStream::write_packed_int` (1, 2 and 4 bytes mixed)", "BM_ZWStreamWritePackedInt", "BM_OstringstreamWritePackedInt", None, "values"),
    ("`ZRStream::read_packed_int`", "BM_ZRStreamReadPackedInt", "BM_LoopReadPackedInt", 0.8, "values"),
    ("`ZRStream::read_packed_int`", "BM_ZRStreamReadPackedInt", "BM_IstringstreamReadPackedInt", None, "values"),
    ("`ZWStream::write_binary(unsigned int)`", "BM_ZWStreamWriteBinary32", "BM_LoopWriteBinary32", 0.8, "values"),
    ("`ZWStream::write_binary(unsigned int)`", "BM_ZWStreamWriteBinary32", "BM_OstringstreamWriteBinary32", None, "values"),
    ("`ZRStream::read_binary(unsigned int&)`", "BM_ZRStreamReadBinary32", "BM_LoopReadBinary32", 0.8, "values"),
    ("`ZRStream::read_binary(unsigned int&)`", "BM_ZRStreamReadBinary32", "BM_IstringstreamReadBinary32", None, "values"),
    ("UTF-16 to UTF-8 (`ZMBString`), ASCII", "BM_ZMBString/0", "BM_IconvToUtf8/0", 1.0, "units"),
    ("UTF-16 to UTF-8 (`ZMBString`), mixed", "BM_ZMBString/1", "BM_IconvToUtf8/1", 1.0, "units"),
    ("UTF-8 to UTF-16 (`from_mb`), ASCII", "BM_FromMb/0", "BM_IconvFromUtf8/0", 1.0, "units"),
    ("UTF-8 to UTF-16 (`from_mb`), mixed", "BM_FromMb/1", "BM_IconvFromUtf8/1", 1.0, "units"),
    ("`int` text to a `ZWStream` into a preallocated buffer", "BM_ZWStreamWriteInt", "BM_SnprintfInt", 1.0, "numbers"),
    ("`int` text to a `ZWStream` into a preallocated buffer", "BM_ZWStreamWriteInt", "BM_ToCharsInt", 0.9, "numbers"),
    ("the same `int` texts, made beforehand, through `write_text`: one virtual `write` per value and nothing else", "BM_ZWStreamWriteIntTexts", "BM_ToCharsInt", None, "numbers"),
    ("`double` fixed text to that stream", "BM_ZWStreamWriteDoubleFixed", "BM_SnprintfDoubleFixed", 1.0, "numbers"),
    ("`double` fixed text to that stream", "BM_ZWStreamWriteDoubleFixed", "BM_ToCharsDoubleFixed", 0.9, "numbers"),
    ("`double` exponent text to that stream", "BM_ZWStreamWriteDoubleExponent", "BM_SnprintfDoubleExponent", 1.0, "numbers"),
    ("`double` exponent text to that stream", "BM_ZWStreamWriteDoubleExponent", "BM_ToCharsDoubleExponent", 0.9, "numbers"),
    ("`int` text appended to a `ZString` (exact allocation per append, by design)", "BM_ZStringWriteInt", "BM_SnprintfInt", None, "numbers"),
    ("text input of integers (`operator>>(int&)`)", "BM_ZRStreamReadInt", "BM_IstringstreamReadInt", 2.0, "numbers"),
    ("text input of tokens (`operator>>(ZString&)`)", "BM_ZRStreamReadToken", "BM_IstringstreamReadToken", 2.0, "tokens"),
    ("`ZFile::copy_to`, 256 MiB", "BM_ZFileCopyTo/real_time", "BM_FilesystemCopyFile/real_time", 0.5, "B"),
]
BASELINES = {
    "BM_VectorAppendBytes": "`std::vector<unsigned char>::push_back`",
    "BM_VectorResizeBytes": "`std::vector<unsigned char>::resize` + writes through `data()`",
    "BM_VectorAppend4KiB": "`std::vector<unsigned char>::insert`",
    "BM_MemcpyBlocks/4096": "`memcpy` of 4 KiB from the blocks",
    "BM_MemcpyBlocks/16": "`memcpy` of 16 bytes from the blocks",
    "BM_MemcpyBlocksByte": "`memcpy` of each byte from the blocks",
    "BM_LoopWritePackedInt": "hand-written loop into a byte array",
    "BM_LoopReadPackedInt": "hand-written loop over a byte array",
    "BM_LoopWriteBinary32": "hand-written loop into a byte array",
    "BM_LoopReadBinary32": "hand-written loop over a byte array",
    "BM_OstringstreamWritePackedInt": "`std::ostringstream::write` per value",
    "BM_IstringstreamReadPackedInt": "`std::istringstream::read` per value (the first byte, then the rest)",
    "BM_OstringstreamWriteBinary32": "`std::ostringstream::write` per value",
    "BM_IstringstreamReadBinary32": "`std::istringstream::read` per value",
    "BM_IconvToUtf8/0": "iconv", "BM_IconvToUtf8/1": "iconv",
    "BM_IconvFromUtf8/0": "iconv", "BM_IconvFromUtf8/1": "iconv",
    "BM_SnprintfInt": "`snprintf(\"%d\")` into a buffer",
    "BM_SnprintfDoubleFixed": "`snprintf(\"%f\")` into a buffer",
    "BM_SnprintfDoubleExponent": "`snprintf(\"%.5e\")` into a buffer",
    "BM_ToCharsInt": "`std::to_chars` into a buffer",
    "BM_ToCharsDoubleFixed": "`std::to_chars(fixed, 6)` into a buffer",
    "BM_ToCharsDoubleExponent": "`std::to_chars(scientific, 5)` into a buffer",
    "BM_IstringstreamReadInt": "`std::istringstream >> int`",
    "BM_IstringstreamReadToken": "`std::istringstream >> std::string`",
    "BM_FilesystemCopyFile/real_time": "`std::filesystem::copy_file`",
}

results, errors = {}, {}
for area in ("data", "stream", "text", "file"):
    with open(os.path.join(work, area + ".json")) as f:
        for b in json.load(f)["benchmarks"]:
            name = b.get("run_name", b["name"])
            if b.get("error_occurred"):
                errors[name] = b.get("error_message", "error")
            elif b.get("aggregate_name") == "median":
                results[name] = b
            elif b.get("run_type") == "iteration":
                # One repetition has no aggregates: its single run stands for the median.
                results.setdefault(name, b)

# The develop helper's stages: milliseconds of wall time per run, per thread count.
stage_times, stage_errors = {}, {}
for area in ("develop", "develop1"):
    path = os.path.join(work, area + ".json")
    if not os.path.exists(path):
        continue
    with open(path) as f:
        for b in json.load(f)["benchmarks"]:
            name = b.get("run_name", b["name"])
            if b.get("error_occurred"):
                stage_errors[(area, name)] = b.get("error_message", "error")
            elif b.get("aggregate_name") == "median" or b.get("run_type") == "iteration":
                unit = {"ms": 1.0, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b.get("time_unit", "ns")]
                stage_times.setdefault((area, name), b["real_time"] * unit)

def rate(name, unit):
    b = results.get(name)
    if b is None:
        return None
    return b.get("bytes_per_second") if unit == "B" else b.get("items_per_second")

def show(value, unit):
    if value is None:
        return "n/a"
    if unit == "B":
        for scale, suffix in ((2**30, "GiB/s"), (2**20, "MiB/s"), (2**10, "KiB/s")):
            if value >= scale:
                return f"{value / scale:.2f} {suffix}"
        return f"{value:.0f} B/s"
    return f"{value / 1e6:.1f} M {unit}/s"

lines = ["| what | ours | baseline in the same run | ratio | goal | met |",
         "|:---|---:|:---|---:|---:|:---:|"]
missed = []
for what, ours, base, goal, unit in ROWS:
    a, b = rate(ours, unit), rate(base, unit)
    problem = errors.get(ours) or errors.get(base)
    ratio = a / b if a and b and not problem else None
    if goal is None:
        met = "reported"
    elif ratio is None:
        met = "error: " + problem if problem else "not measured"
    else:
        met = "yes" if ratio >= goal else "**no**"
        if ratio < goal:
            missed.append(what)
    lines.append("| {} | {} | {}: {} | {} | {} | {} |".format(
        what, show(a, unit), BASELINES[base], show(b, unit),
        "n/a" if ratio is None else f"{ratio:.2f}",
        "—" if goal is None else f"≥ {goal:g}", met))

# The conversion row, from the markdown table that convert.sh prints.
# The build steps that convert.sh runs first print their progress there too; only
# what it measured belongs in the table.
convert_text = "".join(line for line in open(os.path.join(work, "convert.md"))
                       if not re.match(r"\[ *[0-9]+%\]|g?make(\[[0-9]+\])?:", line))
def mean_of(command):
    unit = re.search(r"Mean \[(\w+)\]", convert_text)
    row = re.search(r"^\| `" + re.escape(command) + r"` \| ([0-9.]+)", convert_text, re.M)
    return (float(row.group(1)), unit.group(1)) if row and unit else (None, None)
ours_t, unit = mean_of("zrawconv")
base_t, _ = mean_of("dcraw_emu -T -6 -w")
def summary(label):
    m = re.search(re.escape(label) + r": ([0-9.]+)", convert_text)
    return float(m.group(1)) if m else None
if ours_t and base_t:
    time_ratio = ours_t / base_t
    met = "yes" if time_ratio <= 0.40 else "**no**"
    if time_ratio > 0.40:
        missed.append("the whole conversion")
    lines.append(f"| the whole conversion of the real photo (`zrawconv`), wall time | {ours_t:g} {unit} "
                 f"| `dcraw_emu -T -6 -w`: {base_t:g} {unit} | {time_ratio:.2f} (time) | ≤ 0.40 (time) | {met} |")
else:
    lines.append("| the whole conversion of the real photo (`zrawconv`), wall time | n/a | `dcraw_emu -T -6 -w` "
                 f"| n/a | ≤ 0.40 (time) | not measured (convert.sh status {convert_status}) |")
for what, label, goal in (
        ("the whole conversion pinned to two cores, wall time", "zrawconv / dcraw_emu wall time on 2 cores", 0.70),
        ("the whole conversion, CPU time", "zrawconv / dcraw_emu CPU time on every core", 1.00)):
    value = summary(label)
    if value is None:
        lines.append(f"| {what} | n/a | `dcraw_emu -T -6 -w` | n/a | ≤ {goal:.2f} (time) | not measured |")
        continue
    met = "yes" if value <= goal else "**no**"
    if value > goal:
        missed.append(what)
    lines.append(f"| {what} | see below | `dcraw_emu -T -6 -w`, the same way | {value:.2f} (time) "
                 f"| ≤ {goal:.2f} (time) | {met} |")
batch_ratio = summary("zrawconv -j 16 / dcraw_emu 16 at a time, photos per second")
lines.append("| a batch of photos, `zrawconv -j 16`, photos per second | see below | `dcraw_emu`, 16 at a time "
             f"| {'n/a' if batch_ratio is None else f'{batch_ratio:.2f}'} | — | reported |")

# what, the area (thread count), ours, LibRaw's, the goal: at most this many
# milliseconds, or at most this ratio of LibRaw's time; None: reported.
STAGES = [
    ("the raw decode of the photo (unpack)", "develop", "BM_OwnUnpack/real_time", "BM_LibRawUnpack/real_time", None),
    ("the develop of the photo, unpacked raw to the 16-bit picture", "develop", "BM_OwnDevelop/real_time", "BM_LibRawDevelop/real_time", ("ms", 40)),
    ("the raw decode of the photo (unpack)", "develop1", "BM_OwnUnpack/real_time", "BM_LibRawUnpack/real_time", None),
    ("the develop of the photo, unpacked raw to the 16-bit picture", "develop1", "BM_OwnDevelop/real_time", "BM_LibRawDevelop/real_time", ("ratio", 0.55)),
]
stage_lines = ["| stage | threads | ours | LibRaw's in the same run | ours / LibRaw's (time) | goal | met |",
               "|:---|---:|---:|---:|---:|---:|:---:|"]
for what, area, ours, base, goal in STAGES:
    a, b = stage_times.get((area, ours)), stage_times.get((area, base))
    problem = stage_errors.get((area, ours)) or stage_errors.get((area, base))
    ratio = a / b if a and b else None
    threads = "1" if area == "develop1" else str(os.cpu_count())
    if goal is None:
        goal_text, met = "—", "reported"
    else:
        kind, limit = goal
        goal_text = f"≤ {limit:g} ms" if kind == "ms" else f"≤ {limit:g} (time)"
        value = a if kind == "ms" else ratio
        if value is None:
            met = "error: " + problem if problem else "not measured"
        else:
            met = "yes" if value <= limit else "**no**"
            if value > limit:
                missed.append(f"{what}, {threads} threads")
    lines_a = "n/a" if a is None else f"{a:.1f} ms"
    lines_b = "n/a" if b is None else f"{b:.1f} ms"
    stage_lines.append(f"| {what} | {threads} | {lines_a} | {lines_b} | "
                       f"{'n/a' if ratio is None else f'{ratio:.2f}'} | {goal_text} | {met} |")

def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown"
compiler = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()
context = json.load(open(os.path.join(work, "data.json")))["context"]

out = []
out.append("# Benchmarks")
out.append("")
out.append("Every figure is measured beside its baseline in the same program run, on the same data; "
           "where both produce the same bytes, text or values, the program checks that they did. "
           "Reproduce with `bash bench/run.sh` (it rewrites this file).")
out.append("")
nproc = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
out.append(f"Machine: nproc {nproc}, {cpu_model()}; {os.uname().sysname} {os.uname().release}; "
           f"{compiler[0] if compiler else 'c++'}, Release build. Load average before the run: "
           f"{load_before}. Google Benchmark {library}, median of "
           f"{repetitions} repetitions (Debian's build of the library calls itself a debug build; "
           "that concerns the harness only, not the code it times).")
out.append("")
out.append("Ratio: our speed divided by the baseline's (higher is better); for the conversion, "
           "our wall time divided by the baseline's (lower is better), as its goal is stated.")
out.append("")
out.extend(lines)
out.append("")
if missed:
    out.append("Goals missed in this run: " + "; ".join(missed) + ".")
else:
    out.append("Every goal was met in this run.")
out.append("")
out.append("Notes on the baselines: the stream reads and `get` copy out of the same 64 KiB blocks with "
           "`memcpy` of the same piece size; the binary baselines are plain loops over a byte array "
           "(the 32-bit store is one byte-swapped word, the form the compiler handles best); iconv "
           "converts with one descriptor opened beforehand into an output block set aside beforehand, "
           "while `ZMBString` and `from_mb` allocate their results; `snprintf` writes into one "
           "preallocated buffer, as the `ZWStream` subclass does; `std::to_chars` writes its exponent as "
           "e+05 where ours and `snprintf`'s rules give e-005 and e+05; `std::istringstream` is made "
           "once and rewound, and the `std::ostringstream` peers are filled once beforehand and "
           "rewound before each pass; `vector::resize` sets the new room to zero, which `grow` does "
           "not; `ZFile::copy_to` and `std::filesystem::copy_file` copy a 256 MiB file within one "
           "scratch directory of the temporary directory, the source in the page cache and no target "
           "present before each copy.")
out.append("")
out.append("## The develop helper's stages (bench/develop_bench.cpp)")
out.append("")
out.append("Wall time of one run on the real photo, median of the repetitions, each stage beside "
           "LibRaw's own in the same program run after the program has checked that both give the "
           "same samples: the raw decode is LibRaw's unpack with our lossless-JPEG decoder against "
           "LibRaw's loader; the develop takes the unpacked raw to the 16-bit picture through the "
           "writer's curve and the camera's orientation, ours against `dcraw_process` with "
           "`dcraw_make_mem_image`. Threads: `OMP_NUM_THREADS`, for both sides.")
out.append("")
out.extend(stage_lines)
out.append("")
out.append("## The whole conversion (bench/convert.sh)")
out.append("")
out.append(convert_text.strip() if convert_text.strip() else f"convert.sh failed (status {convert_status}).")
out.append("")
wine_text = open(f"{work}/convert_wine.md").read().strip()
if wine_text:
    out.append("## The conversion of the Windows build under Wine (bench/convert_wine.sh)")
    out.append("")
    out.append(wine_text)
    out.append("")
with open(readme, "w") as f:
    f.write("\n".join(out))
PY
echo "wrote $top/bench/README.md" >&2
exit "$convert_status"
