#!/usr/bin/env bash
# Installs, from Debian's archive, exactly what building, testing and benchmarking need.
# Safe to run twice: packages already present are not fetched again.
set -euo pipefail

packages=(
  cmake g++ make pkg-config          # the build
  libgtest-dev libgmock-dev          # the test suites
  libraw-dev libtiff-dev             # the camera SDK stand-in decodes and encodes with these
  liblcms2-dev                       # the colour profile every TIFF carries
  zlib1g-dev                         # LibRaw releases built from source link it (scripts/test-libraw-versions.sh)
  libimage-exiftool-perl             # exiftool, which reads the TIFFs' EXIF back in the tests
  libraw-bin                         # dcraw_emu, the reference the converter's pixels are checked against
  rawtran-doc                        # the real Canon photo the end-to-end tests convert
  util-linux                         # setpriv, to run the read-only test as an unprivileged user
  dpkg-dev file                      # cpack -G DEB: dpkg-shlibdeps and file find the Depends of the .deb
  parallel                           # GNU parallel, for the test of the README's many-machine recipe
  gimp libgimp2.0-dev libpng-dev     # the GIMP plug-in, built against libgimp and run by its test, which reads GIMP's PNG
)
if [ "${ZRAW_SETUP_BENCH:-0}" = 1 ]; then
  packages+=(libbenchmark-dev hyperfine dcraw time)
fi
if [ "${ZRAW_SETUP_FUZZ:-0}" = 1 ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
