#!/usr/bin/env bash
# Builds the SDK stand-in against LibRaw releases built from their sources, and runs the
# end-to-end suites on each: the pixels are compared with the dcraw_emu of the same
# release, built from the same tree. Usage:
#
#   scripts/test-libraw-versions.sh [VERSION...]   (default: every release in the deps folder)
#
# The release tarballs come from ../shared/deps (ZRAW_LIBRAW_DEPS overrides it), which
# may be read-only: each is checked against SHA256SUMS there, unpacked and built under
# build/libraw-VERSION/. Without the folder or a tarball the script says so and fails.
#   ZRAW_LIBRAW_OPENMP=1   build LibRaw with OpenMP, as distributions do (for speed
#                          comparisons; Makefile.dist leaves it off)
#   ZRAW_SANITIZE=1        build the stand-in and the suites with the sanitizers
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
deps=${ZRAW_LIBRAW_DEPS:-$(dirname "$top")/shared/deps}
jobs=$(nproc 2>/dev/null || echo 2)
openmp=${ZRAW_LIBRAW_OPENMP:-0}
sanitize=${ZRAW_SANITIZE:-0}

if [ ! -d "$deps" ]; then
  echo "$0: no LibRaw sources: $deps is missing (it holds LibRaw-VERSION.tar.gz and SHA256SUMS)" >&2
  exit 1
fi
versions=("$@")
if [ ${#versions[@]} -eq 0 ]; then
  for tarball in "$deps"/LibRaw-*.tar.gz; do
    [ -e "$tarball" ] || continue
    name=${tarball##*/LibRaw-}
    versions+=("${name%.tar.gz}")
  done
fi
if [ ${#versions[@]} -eq 0 ]; then
  echo "$0: no LibRaw-VERSION.tar.gz in $deps" >&2
  exit 1
fi

# The suites that convert real files end to end: the stand-in's own (pixels against
# dcraw_emu, refusals, metadata), our develop and CR2 decoder against the release's own
# (the same samples, each fallback taken), the damaged-input corpus through libzraw.so,
# and the converter's.
suites='^(EdsImageTest|EdsMetadataTest|EdsOwnDevelopTest|ColourTablesTest|OwnLoaderTest|LosslessJpegTest|ZCorruptInputTest|ZrawconvTest)\.'
targets=(edsdk_tests edsdk_metadata_tests edsdk_own_develop_tests edsdk_lossless_jpeg_tests
         corrupt_input_tests zrawconv_tests)

werror=OFF
[ "${CI:-}" = true ] && werror=ON
cflags="-O3 -I. -w -fPIC -DUSE_ZLIB"
[ "$openmp" = 1 ] && cflags+=" -fopenmp"
kind=normal
[ "$sanitize" = 1 ] && kind=sanitized

status=0
for version in "${versions[@]}"; do
  tarball=$deps/LibRaw-$version.tar.gz
  if [ ! -f "$tarball" ]; then
    echo "$0: no $tarball" >&2
    exit 1
  fi
  if ! (cd "$deps" && grep " LibRaw-$version.tar.gz\$" SHA256SUMS | sha256sum --check --quiet -); then
    echo "$0: $tarball does not match $deps/SHA256SUMS" >&2
    exit 1
  fi

  work=$top/build/libraw-$version
  src=$work/LibRaw-$version
  # Unpacked again whenever the build settings change, so that no object of another
  # setting stays in the library.
  stamp="$cflags"
  if [ ! -f "$src/.zraw-built" ] || [ "$(cat "$src/.zraw-built")" != "$stamp" ]; then
    echo "== LibRaw $version: building the library and dcraw_emu ($cflags)"
    rm -rf "$src"
    mkdir -p "$work"
    tar -xzf "$tarball" -C "$work"
    make -C "$src" -f Makefile.dist -j"$jobs" CFLAGS="$cflags" library bin/dcraw_emu \
      >"$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; exit 1; }
    echo "$stamp" >"$src/.zraw-built"
  fi

  build=$work/$kind
  opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZRAW_WERROR=$werror -DZRAW_LIBRAW_ROOT="$src")
  [ "$openmp" = 1 ] && opts+=(-DZRAW_LIBRAW_OPENMP=ON) || opts+=(-DZRAW_LIBRAW_OPENMP=OFF)
  [ "$sanitize" = 1 ] && opts+=(-DZRAW_SANITIZE=ON)
  echo "== LibRaw $version: $kind build of the stand-in and the suites"
  cmake -S "$top" -B "$build" "${opts[@]}" >/dev/null
  cmake --build "$build" -j "$jobs" --target "${targets[@]}"

  # The release's own dcraw_emu is the reference the suites run.
  reference=$(PATH=$src/bin:$PATH command -v dcraw_emu)
  if [ "$reference" != "$src/bin/dcraw_emu" ]; then
    echo "$0: the suites would not run $src/bin/dcraw_emu" >&2
    exit 1
  fi
  echo "== LibRaw $version: suites, against $reference"
  (cd "$build" && PATH=$src/bin:$PATH ctest --output-on-failure -j "$jobs" --timeout 600 \
     -R "$suites") || status=1
done
exit $status
