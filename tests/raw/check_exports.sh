#!/usr/bin/env bash
# Fails unless the library a host loads, libzraw.so.1 beside the file given (the built or
# installed libzraw.so.1.x.y, or that name itself), is that file, names itself so, and
# defines convert_raw_to_tiff and no other dynamic symbol.
set -euo pipefail
file=$1
loaded=$(dirname "$file")/libzraw.so.1
if [ ! "$loaded" -ef "$file" ]; then
  echo "$loaded is missing or is not $file"; exit 1
fi
soname=$(readelf -d "$loaded" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != libzraw.so.1 ]; then
  echo "soname of $loaded: '$soname', not libzraw.so.1"; exit 1
fi
defined=$(nm -D --defined-only "$loaded" | awk '{print $NF}' | sort)
if [ "$defined" != "convert_raw_to_tiff" ]; then
  echo "exported symbols of $loaded:"; echo "$defined"
  exit 1
fi
