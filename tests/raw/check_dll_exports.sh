#!/usr/bin/env bash
# Fails unless the Windows DLL given exports exactly the names that follow it, by
# name and undecorated, as a host's GetProcAddress asks for them.
# Usage: check_dll_exports.sh DLL NAME...
set -euo pipefail
dll=$1
shift
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
expected=$(printf '%s\n' "$@" | sort)
exported=$("$objdump" -p "$dll" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
if [ "$exported" != "$expected" ]; then
  echo "exports of $dll:"; echo "${exported:-(none)}"
  echo "expected:"; echo "$expected"
  exit 1
fi
