#!/usr/bin/env bash
# Builds the converter and turns the real Canon photo into a 16-bit TIFF.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/build.sh build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo
photo=/usr/share/doc/rawtran/IMG_5952.CR2
mkdir -p out
build/normal/bin/zrawconv -o out "$photo"
ls -l out/IMG_5952.tiff
