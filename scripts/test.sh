#!/usr/bin/env bash
# Builds the normal and the sanitized tree and runs every suite in both.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)
werror=OFF
[ "${CI:-}" = true ] && werror=ON
status=0
for kind in normal sanitized; do
  dir=build/$kind
  opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZRAW_WERROR=$werror)
  [ "$kind" = sanitized ] && opts+=(-DZRAW_SANITIZE=ON)
  echo "== $kind build"
  bash scripts/build.sh "$dir" "${opts[@]}"
  echo "== $kind tests"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600) || status=1
done
exit $status
