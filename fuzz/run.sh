#!/usr/bin/env bash
# Builds one fuzz target and runs it on its seed corpus for a number of seconds.
#
#   fuzz/run.sh TARGET SECONDS [libFuzzer options...]
#   fuzz/run.sh file_location 600 -jobs=1
#
# TARGET is the name without the fuzz_ prefix (file_location, number_text, utf8,
# binary_read, text_input, convert, lossless_jpeg). The build goes to build/fuzz
# (ZRAW_FUZZ_BUILD overrides it). New inputs that libFuzzer finds go to a working corpus
# in the build folder, never into fuzz/corpus/, which holds only the seeds and the
# regression cases; a finding is written to the build folder's artifacts/ and ends the
# run with a non-zero status.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=${1#fuzz_}
seconds=$2
shift 2

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZRAW_FUZZ_BUILD:-$root/build/fuzz}
seeds=$root/fuzz/corpus/$target
if [ ! -d "$seeds" ]; then
  echo "$0: no corpus folder $seeds" >&2
  exit 2
fi

# The SDK stand-in develops in this process, not in its helper, so that a fault of
# LibRaw's is a finding here and not just an error code; a tree configured before
# that option existed is switched over.
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DZRAW_FUZZ=ON -DZRAW_TESTS=OFF \
    -DZRAW_EDSDK_IN_PROCESS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
elif ! grep -q '^ZRAW_EDSDK_IN_PROCESS:BOOL=ON$' "$build/CMakeCache.txt"; then
  cmake -S "$root" -B "$build" -DZRAW_EDSDK_IN_PROCESS=ON >/dev/null
fi
cmake --build "$build" --target "fuzz_$target" -j 8 >/dev/null

work=$build/corpus/$target
artifacts=$build/artifacts/$target
mkdir -p "$work" "$artifacts"

# Per-input limits. The conversion develops whole images with LibRaw, which allocates
# what a damaged header claims, up to its own ceiling of 2048 MB per block: a single
# allocation above that, or a process above 2048 MB, is a finding (say whether LibRaw
# or our code asked for it), and so is an input that takes half a minute (the fixtures
# take a tenth of a second).
limits=(-rss_limit_mb=2048 -timeout=25)
case $target in
  convert) limits=(-rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=30 -max_len=262144) ;;
  lossless_jpeg) limits=(-rss_limit_mb=2048 -timeout=30 -max_len=65536) ;;
  binary_read | text_input) limits+=(-max_len=4096) ;;
  *) limits+=(-max_len=1024) ;;
esac

dict=$root/fuzz/$target.dict
dict_option=()
if [ -f "$dict" ]; then dict_option=(-dict="$dict"); fi

exec "$build/bin/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "${limits[@]}" "${dict_option[@]}" "$@" "$work" "$seeds"
