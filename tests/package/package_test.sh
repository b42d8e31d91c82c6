#!/usr/bin/env bash
# The package as its users get it, each case converting the generated CR2 and checking
# for result 0 and a TIFF:
#
#   package_test.sh install BUILD SOURCE MAKE_RAW_FIXTURE SANITIZE BINDIR LIBDIR INCLUDEDIR
#     cmake --install into a temporary prefix; no run path but $ORIGIN ones and no
#     build folder in any file; every installed header compiles on its own (zraw.h
#     as C89 too); a host project with find_package(zraw), one with pkg-config, and
#     the installed zrawconv, also after the tree was moved elsewhere.
#   package_test.sh deb BUILD SOURCE MAKE_RAW_FIXTURE SANITIZE
#     cpack -G DEB: the .deb holds exactly what cmake --install puts under /usr, depends
#     on the system libraries it links, and its zrawconv converts from where it is
#     unpacked.
#   package_test.sh subproject BUILD SOURCE MAKE_RAW_FIXTURE SANITIZE
#     a parent project with add_subdirectory: no test targets of this tree, its host
#     converts in the build tree, and its installed zrawconv converts. The parent asks
#     for a two-level library folder (as Debian's lib/x86_64-linux-gnu), so the helper
#     is at another relative place than in the plain build.
#
# SANITIZE is 1 in a sanitized build, whose libraries need the hosts built alike.
set -euo pipefail
mode=$1 build=$(cd "$2" && pwd) source=$(cd "$3" && pwd) make_fixture=$4 sanitize=$5
here=$source/tests/package
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
export TMPDIR=$work/tmp
fail() { echo "FAIL: $*" >&2; exit 1; }
jobs=$(nproc 2>/dev/null || echo 2)

flags=""
[ "$sanitize" = 1 ] && flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
export CXXFLAGS="$flags" LDFLAGS="$flags"

"$make_fixture" cr2 "$work/photo.CR2"

# converts LABEL PROGRAM...: PROGRAM RAW TIFF answers 0 and leaves a little-endian TIFF
# and an empty TMPDIR.
converts() {
  local label=$1; shift
  local tiff=$work/$label.tiff status=0
  "$@" "$work/photo.CR2" "$tiff" >"$work/out" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "$label: status $status: $(cat "$work/out")"
  [ -f "$tiff" ] && [ "$(head -c 4 "$tiff" | od -An -tx1 | tr -d ' ')" = 49492a00 ] ||
    fail "$label: no TIFF written"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "$label: left files in TMPDIR: $(ls -A "$TMPDIR")"
}

# The run paths of every ELF file under $1 are $ORIGIN-relative, and no file names the
# build folder (nor, in text files, the source folder).
check_tree() {
  local root=$1 file entry
  while IFS= read -r -d '' file; do
    readelf -h "$file" >/dev/null 2>&1 || continue
    while IFS= read -r entry; do
      [ -z "$entry" ] || [[ "$entry" == '$ORIGIN'* ]] ||
        fail "${file#"$root"/} has the run path $entry"
    done < <(readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p' | tr : '\n')
  done < <(find "$root" -type f -print0)
  ! grep -rl --binary-files=text -F "$build" "$root" || fail "the build folder is named above"
  ! grep -rlI -F "$source" "$root" || fail "the source folder is named above"
}

case $mode in
install)
  bindir=$6 libdir=$7 includedir=$8
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >"$work/log" || fail "install: $(cat "$work/log")"
  check_tree "$prefix"
  bash "$source/tests/raw/check_exports.sh" "$prefix/$libdir/libzraw.so.1"

  for header in "$prefix/$includedir"/zraw/*.h "$prefix/$includedir"/zraw/platform/*.h; do
    echo "#include \"${header#"$prefix/$includedir/zraw/"}\"" >"$work/header.cpp"
    c++ -std=c++17 -fsyntax-only -I "$prefix/$includedir/zraw" "$work/header.cpp" ||
      fail "${header#"$prefix"/} does not compile on its own"
  done
  # zraw.h is C hosts' too.
  echo '#include "zraw.h"' >"$work/header.c"
  cc -std=c89 -pedantic -Werror -Wall -Wextra -fsyntax-only -I "$prefix/$includedir/zraw" \
    "$work/header.c" || fail "the installed zraw.h does not compile as C89"

  cmake -S "$here/find_package" -B "$work/find_package" -DCMAKE_PREFIX_PATH="$prefix" \
    >"$work/log" 2>&1 || fail "find_package host: configure: $(cat "$work/log")"
  grep -qxF "zraw_DIR:PATH=$prefix/$libdir/cmake/zraw" "$work/find_package/CMakeCache.txt" ||
    fail "find_package took another zraw: $(grep zraw_DIR "$work/find_package/CMakeCache.txt")"
  cmake --build "$work/find_package" >"$work/log" 2>&1 ||
    fail "find_package host: build: $(cat "$work/log")"
  converts find_package "$work/find_package/host"
  [ "$(cat "$work/out")" = "convert_raw_to_tiff: 0" ] || fail "printed: $(cat "$work/out")"

  mkdir "$work/pkg_config"
  PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig make -s -C "$work/pkg_config" \
    -f "$here/pkg_config/Makefile" SOURCE="$here/consumer" >"$work/log" 2>&1 ||
    fail "pkg-config host: build: $(cat "$work/log")"
  converts pkg_config "$work/pkg_config/host"

  converts zrawconv "$prefix/$bindir/zrawconv"
  mv "$prefix" "$work/moved"
  converts moved_zrawconv "$work/moved/$bindir/zrawconv"
  ;;

deb)
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/log" 2>&1 ||
    fail "cpack: $(cat "$work/log")"
  debs=("$work"/deb/*.deb)
  [ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || fail "cpack made ${debs[*]}"
  deb=${debs[0]}
  DESTDIR=$work/root cmake --install "$build" --prefix /usr >"$work/log" ||
    fail "install: $(cat "$work/log")"
  # Mode, path and link target of every entry, as dpkg-deb -c shows them.
  dpkg-deb -c "$deb" |
    awk '{ entry = $1; for (i = 6; i <= NF; ++i) entry = entry " " $i; print entry }' |
    sed -e 's|^\([^ ]*\) \./|\1 /|' -e 's|/$||' | grep -v ' $' | sort >"$work/deb.list"
  (cd "$work/root" && find . -mindepth 1 -printf '%M %p\t%l\n') |
    sed -e 's|^\([^ ]*\) \./|\1 /|' -e 's|\t$||' -e 's|\t| -> |' | sort >"$work/tree.list"
  diff "$work/tree.list" "$work/deb.list" || fail "the .deb (>) is not the installed tree (<)"
  dpkg-deb -f "$deb" Depends | grep -q libtiff ||
    fail "Depends does not name libtiff: $(dpkg-deb -f "$deb" Depends)"
  dpkg-deb -x "$deb" "$work/unpacked"
  converts deb_zrawconv "$work/unpacked/usr/bin/zrawconv"
  ;;

subproject)
  libdir=lib/$(uname -m)-linux-gnu
  options=(-DZRAW_TREE="$source" -DCMAKE_INSTALL_LIBDIR="$libdir")
  [ "$sanitize" = 1 ] && options+=(-DZRAW_SANITIZE=ON)
  cmake -S "$here/parent" -B "$work/parent" "${options[@]}" >"$work/log" 2>&1 ||
    fail "parent: configure: $(cat "$work/log")"
  targets=$(cmake --build "$work/parent" --target help)
  ! grep -E '\.\.\. (zbase_tests|zrawconv_tests|zbase_tour|convert_peak)$' <<<"$targets" ||
    fail "the parent builds this tree's tests, examples or benchmarks"
  cmake --build "$work/parent" -j "$jobs" --target parent_host zrawconv >"$work/log" 2>&1 ||
    fail "parent: build: $(cat "$work/log")"
  converts parent_host "$work/parent/parent_host"
  cmake --install "$work/parent" --prefix "$work/prefix" >"$work/log" ||
    fail "parent: install: $(cat "$work/log")"
  [ -x "$work/prefix/libexec/zraw/edsdk-develop" ] && [ -f "$work/prefix/$libdir/libzraw.so.1" ] ||
    fail "parent: installed $(cd "$work/prefix" && find . ! -type d)"
  converts parent_zrawconv "$work/prefix/bin/zrawconv"
  ;;

*)
  fail "unknown mode $mode"
  ;;
esac
echo "package $mode: all checks passed"
