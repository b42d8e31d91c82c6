#!/usr/bin/env bash
# Runs every fuzz target for a while on its corpus (seeds and regression cases first,
# so a finding that came back fails at once): fuzz/ci.sh [SECONDS], 30 by default.
# Each target runs even when an earlier one failed; the status is non-zero when any did.
set -uo pipefail

seconds=${1:-30}
here=$(cd "$(dirname "$0")" && pwd)
targets=(file_location number_text utf8 binary_read text_input convert lossless_jpeg)

log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=()
for target in "${targets[@]}"; do
  echo "== fuzz_$target for ${seconds}s"
  if "$here/run.sh" "$target" "$seconds" >"$log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units)' "$log" || true
  else
    tail -n 80 "$log"
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
echo "all fuzz targets ran ${seconds}s clean"
