#!/usr/bin/env bash
# Fails unless the library's dynamic symbol table defines convert_raw_to_tiff and nothing else.
set -euo pipefail
defined=$(nm -D --defined-only "$1" | awk '{print $NF}' | sort)
if [ "$defined" != "convert_raw_to_tiff" ]; then
  echo "exported symbols of $1:"; echo "$defined"
  exit 1
fi
