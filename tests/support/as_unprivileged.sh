#!/usr/bin/env bash
# Runs a program of the build as the unprivileged user nobody (uid and gid 65534) when
# started as root; otherwise runs it as it is.
#
#   as_unprivileged.sh [--with PROGRAM]... [NAME=VALUE]... PROGRAM [ARG]...
#
# A build tree inside a folder only root may enter (a clone in root's home) is out of
# nobody's reach, so PROGRAM, every --with PROGRAM, the shared libraries beside PROGRAM
# and the libexec/zraw/ of the tree (../ of the program's folder, or ../../ where the
# libraries are built into a two-level folder such as lib/x86_64-linux-gnu) are first
# copied into a fresh folder under /tmp, keeping the relative layout that the
# libraries use to find each other, and run from
# there. The staged bin/ is named in ZRAW_STAGED_BIN, so a program can start the
# others. NAME=VALUE pairs are set in the program's environment; without a TMPDIR
# among them the program gets a private one of its own. Answers the program's status,
# 126 when it could not be staged or started.
set -euo pipefail

withs=()
while [ $# -gt 0 ] && [ "$1" = --with ]; do
  withs+=("$2")
  shift 2
done
envs=()
while [ $# -gt 0 ] && [[ "$1" == [A-Za-z_]*=* ]]; do
  envs+=("$1")
  shift
done
if [ $# -eq 0 ]; then
  echo "as_unprivileged.sh: no program given" >&2
  exit 126
fi
program=$1
shift

if [ "$(id -u)" -ne 0 ]; then
  bin=$(cd "$(dirname "$program")" && pwd)
  exec env ZRAW_STAGED_BIN="$bin" "${envs[@]}" "$program" "$@"
fi

if ! command -v setpriv >/dev/null 2>&1; then
  echo "as_unprivileged.sh: setpriv (util-linux) is needed to run as uid 65534" >&2
  exit 126
fi

bin=$(cd "$(dirname "$program")" && pwd)
stage=$(mktemp -d /tmp/zraw-unprivileged-XXXXXX)
cleanup() { rm -rf -- "$stage"; }
trap cleanup EXIT
# The program's folder sits as deep below the stage as below the tree's libexec/.
up=..
[ -d "$bin/../libexec/zraw" ] || [ ! -d "$bin/../../libexec/zraw" ] || up=../..
staged=$stage/bin
[ "$up" = .. ] || staged=$stage/lib/bin
mkdir -p "$staged" "$stage/tmp"
cp -- "$program" "$staged/"
for other in "${withs[@]}"; do
  cp -- "$other" "$staged/"
done
# Symbolic links stay links (libzraw.so -> libzraw.so.1), so sonames resolve as built.
find "$bin" -maxdepth 1 \( -name '*.so' -o -name '*.so.*' \) -exec cp -P -- {} "$staged/" \;
if [ -d "$bin/$up/libexec/zraw" ]; then
  mkdir -p "$stage/libexec"
  cp -R -- "$bin/$up/libexec/zraw" "$stage/libexec/"
fi
# A umask of 077 would make the copies root's alone.
chmod -R a+rX "$stage"
chown 65534:65534 "$stage/tmp"
chmod 0700 "$stage/tmp"

tmpdir=("TMPDIR=$stage/tmp")
for pair in "${envs[@]}"; do
  [[ "$pair" == TMPDIR=* ]] && tmpdir=()
done

# The staged libraries come first; binaries whose RUNPATH names the build tree would
# otherwise look for them where nobody may not go.
status=0
(cd "$stage" &&
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    env LD_LIBRARY_PATH="$staged" ZRAW_STAGED_BIN="$staged" "${tmpdir[@]}" "${envs[@]}" \
    "$staged/$(basename "$program")" "$@") || status=$?
exit "$status"
