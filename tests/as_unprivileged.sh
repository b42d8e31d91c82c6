#!/usr/bin/env bash
# Runs a test program as the unprivileged user "nobody" when started as root, else as is.
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then
  exec setpriv --reuid=65534 --regid=65534 --clear-groups env TMPDIR=/tmp "$@"
fi
exec "$@"
