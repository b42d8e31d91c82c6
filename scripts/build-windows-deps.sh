#!/usr/bin/env bash
# Builds LibRaw, libtiff and LittleCMS for 64-bit Windows with the project's mingw-w64
# toolchain, from Debian's source packages of the very versions installed for the Linux
# build (libraw-dev, libtiff-dev, liblcms2-dev), as static libraries, plus LibRaw's
# dcraw_emu.exe (the reference the Windows conversion is compared with under Wine).
# Usage:
#
#   scripts/build-windows-deps.sh [PREFIX]   (else ZRAW_WINDOWS_DEPS, else build/windows-deps)
#
# PREFIX receives include/, lib/ and bin/dcraw_emu.exe; the sources are unpacked and
# built in PREFIX/work/. Each library is built once: a stamp in PREFIX/stamps/ records
# the source version and the build settings, and a run that finds every stamp current
# does nothing. Needs root the first time (packages, a deb-src entry, apt-get update).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-${ZRAW_WINDOWS_DEPS:-$top/build/windows-deps}}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
work=$prefix/work
stamps=$prefix/stamps
jobs=$(nproc 2>/dev/null || echo 2)
host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix

say() { echo "== $*"; }
die() { echo "$0: $*" >&2; exit 1; }
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

installed() { [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]; }

# The Linux build's packages decide the versions; without them there is nothing to match.
need=()
for p in dpkg-dev g++-mingw-w64-x86-64 wine64 libraw-dev libtiff-dev liblcms2-dev; do
  installed "$p" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  say "installing ${need[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# Source package and version behind each installed development package: a binNMU or a
# renamed source (libtiff-dev comes from tiff) would make the binary's own differ.
declare -A srcpkg srcver
for lib in libraw tiff lcms2; do
  case $lib in
    libraw) bin=libraw-dev ;;
    tiff) bin=libtiff-dev ;;
    lcms2) bin=liblcms2-dev ;;
  esac
  read -r srcpkg[$lib] srcver[$lib] < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' "$bin")
done

# What goes into each stamp besides the version: a change of the settings below
# rebuilds that library.
libraw_flags="Makefile.mingw reentrant -O2 -DLIBRAW_NODLL, no OpenMP"
tiff_flags="CMake static Release, no external codecs"
lcms2_flags="configure static, no jpeg tiff zlib"
stamp_of() { echo "${srcpkg[$1]} ${srcver[$1]} $2"; }
# The first line says what was asked for; the second, which version was built.
current() { [ -f "$stamps/$1" ] && [ "$(head -n 1 "$stamps/$1")" = "$(stamp_of "$1" "$2")" ]; }

todo=()
current libraw "$libraw_flags" || todo+=(libraw)
current tiff "$tiff_flags" || todo+=(tiff)
current lcms2 "$lcms2_flags" || todo+=(lcms2)
if [ ${#todo[@]} -eq 0 ]; then
  say "Windows dependencies up to date in $prefix:" \
      $(for l in libraw tiff lcms2; do sed -n "2s/^built /$l /p" "$stamps/$l"; done)
  exit 0
fi

# --- Debian's sources -------------------------------------------------------------------
have_sources() {
  local lib
  for lib in "${todo[@]}"; do
    apt-cache showsrc --only-source "${srcpkg[$lib]}" 2>/dev/null |
      grep -x "Version: ${srcver[$lib]}" >/dev/null || return 1
  done
}

# The deb-src twins of the machine's own Debian entries: those whose Release file says
# Origin: Debian (apt's own reading of sources.list and sources.list.d/, both formats).
# Each entry is copied as written, options and Signed-By included, since apt refuses a
# repository that two entries give different keys for.
write_deb_src() {
  local entries list=/etc/apt/sources.list.d/zraw-deb-src.list
  local sources=/etc/apt/sources.list.d/zraw-deb-src.sources
  entries=$(apt-get indextargets --format '$(TARGET_OF) $(ORIGIN) $(SOURCESENTRY)' |
            awk '$1 == "deb" { if ($2 == "Debian") ok[$3] = 1; else bad[$3] = 1 }
                 END { for (e in ok) if (!(e in bad)) print e }' | sort -u)
  [ -n "$entries" ] || return 1
  local tmp_list tmp_sources entry file n
  tmp_list=$(mktemp)
  tmp_sources=$(mktemp)
  for entry in $entries; do
    file=${entry%:*}
    n=${entry##*:}
    case $file in
      *.sources)
        # The n-th stanza (comments and blank runs are not stanzas), Types made deb-src.
        awk -v n="$n" '
          /^[ \t]*$/ { if (seen) { k++; seen = 0 } next }
          /^#/ { next }
          { if (!seen) { seen = 1; if (k + 1 == n) printing = 1; else printing = 0 }
            if (!printing) next
            if (tolower($0) ~ /^types:/) print "Types: deb-src"; else print }
        ' "$file" >>"$tmp_sources"
        echo >>"$tmp_sources"
        ;;
      *)
        sed -n "${n}s/^[[:space:]]*deb[[:space:]]/deb-src /p" "$file" >>"$tmp_list"
        ;;
    esac
  done
  echo "# deb-src twins of this machine's Debian entries, for scripts/build-windows-deps.sh" |
    cat - "$tmp_list" >"$tmp_list.h"
  echo "# deb-src twins of this machine's Debian entries, for scripts/build-windows-deps.sh" |
    cat - "$tmp_sources" >"$tmp_sources.h"
  [ -s "$tmp_list" ] && { $sudo install -m 644 "$tmp_list.h" "$list"; say "wrote $list"; }
  [ -s "$tmp_sources" ] && { $sudo install -m 644 "$tmp_sources.h" "$sources"; say "wrote $sources"; }
  rm -f "$tmp_list" "$tmp_sources" "$tmp_list.h" "$tmp_sources.h"
}

if ! have_sources; then
  if ! apt-get indextargets --format '$(TARGET_OF)' | grep -x deb-src >/dev/null; then
    # Without fetched Release files no entry shows its origin yet.
    write_deb_src || { $sudo apt-get update -qq; write_deb_src; } ||
      die "no Debian entry among the configured apt sources to take deb-src lines from"
  fi
  say "apt-get update"
  $sudo apt-get update -qq
  have_sources || die "apt knows no sources of$(for l in "${todo[@]}"; do
                       printf ' %s=%s' "${srcpkg[$l]}" "${srcver[$l]}"; done)"
fi

# Each version is downloaded once, into a folder of its own under work/download, and
# unpacked afresh (Debian's patches applied) for every build, so that no object of
# another version or setting survives. A mirror may lack the installed version's files
# although its index lists them (seen with a partial mirror); then the newest other
# Debian revision of the same upstream release that downloads whole is taken, and said
# so loudly, as a build is worth more than none. ZRAW_WINDOWS_DEPS_EXACT=1 refuses that.
mkdir -p "$work/download" "$stamps"
declare -A builtver
candidates() {
  local lib=$1 upstream v best=() i
  upstream=${srcver[$lib]#*:}
  upstream=${upstream%-*}
  echo "${srcver[$lib]}"
  [ "${ZRAW_WINDOWS_DEPS_EXACT:-0}" = 1 ] && return
  for v in $(apt-cache showsrc --only-source "${srcpkg[$lib]}" | sed -n 's/^Version: //p'); do
    local u=${v#*:}
    [ "${u%-*}" = "$upstream" ] && [ "$v" != "${srcver[$lib]}" ] || continue
    # Newest first, by Debian's own ordering.
    for ((i = ${#best[@]}; i > 0; i--)); do
      dpkg --compare-versions "$v" gt "${best[i-1]}" || break
      best[i]=${best[i-1]}
    done
    best[i]=$v
  done
  [ ${#best[@]} -eq 0 ] || printf '%s\n' "${best[@]}"
}
fetch() {
  local lib=$1 v dir
  for v in $(candidates "$lib"); do
    dir=$work/download/${srcpkg[$lib]}_${v#*:}
    if [ ! -f "$dir/.complete" ]; then
      say "apt-get source ${srcpkg[$lib]}=$v"
      rm -rf "$dir"
      mkdir -p "$dir"
      if ! (cd "$dir" && apt-get source --download-only "${srcpkg[$lib]}=$v") >"$dir.log" 2>&1; then
        grep '^E:' "$dir.log" | head -n 3 >&2
        echo "$0: warning: the sources of ${srcpkg[$lib]} $v did not download" >&2
        rm -rf "$dir"
        continue
      fi
      touch "$dir/.complete"
    fi
    [ "$v" = "${srcver[$lib]}" ] ||
      echo "$0: warning: building ${srcpkg[$lib]} $v, not the installed ${srcver[$lib]}" >&2
    builtver[$lib]=$v
    rm -rf "$work/$lib"
    dpkg-source --no-check --no-copy -x "$dir/${srcpkg[$lib]}_${v#*:}.dsc" "$work/$lib" \
      >"$work/$lib.unpack.log" 2>&1 || { cat "$work/$lib.unpack.log" >&2; die "could not unpack $lib $v"; }
    return 0
  done
  die "no sources of ${srcpkg[$lib]} ${srcver[$lib]} could be downloaded"
}
# Build output goes to a log, shown only when a step fails.
run() {
  local log=$1; shift
  "$@" >"$log" 2>&1 || { tail -n 40 "$log" >&2; die "failed: $* (log: $log)"; }
}
mark() { { stamp_of "$1" "$2"; echo "built ${builtver[$1]}"; } >"$stamps/$1"; }

mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/bin"
toolchain=$top/cmake/mingw-w64.cmake
# No configure step here runs a Windows program, but should one, its Wine prefix is ours.
export ZRAW_WINEPREFIX=${ZRAW_WINEPREFIX:-$work/wine-prefix}

for lib in "${todo[@]}"; do
  start=$SECONDS
  fetch "$lib"
  src=$work/$lib
  case $lib in
    libraw)
      # Makefile.mingw's own rules, but the reentrant variant (the Linux build's
      # libraw_r): LIBRAW_NOTHREADS keeps decoder state in statics, shared by every
      # LibRaw object of the process. No OpenMP: the makefile leaves it commented out,
      # and LibRaw's headers turn it off for mingw anyway. No jpeg, zlib, jasper or
      # lcms: Canon's raw formats need none of them.
      sed 's/ -DLIBRAW_NOTHREADS//' "$src/Makefile.mingw" >"$src/Makefile.reentrant"
      say "building LibRaw ${builtver[$lib]} (libraw_r.a, dcraw_emu.exe)"
      run "$work/$lib.build.log" make -C "$src" -f Makefile.reentrant -j"$jobs" \
        CC="$cc" CXX="$cxx" CFLAGS="-O2 -I. -w -DLIBRAW_NODLL" \
        LDADD="-static -static-libgcc -static-libstdc++" library bin/dcraw_emu
      rm -rf "$prefix/include/libraw"
      mkdir -p "$prefix/include/libraw"
      cp "$src"/libraw/*.h "$prefix/include/libraw/"
      cp "$src/lib/libraw.a" "$prefix/lib/libraw_r.a"
      cp "$src/bin/dcraw_emu.exe" "$prefix/bin/dcraw_emu.exe"
      upstream=${builtver[$lib]#*:}
      cat >"$prefix/lib/pkgconfig/libraw_r.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libraw
Description: Raw image decoder library (thread-safe), static, for Windows
Version: ${upstream%-*}
Libs: -L\${libdir} -lraw_r -lws2_32
Cflags: -I\${includedir}/libraw -I\${includedir} -DLIBRAW_NODLL
PC
      # What makes a Windows program need DLLs beside it is an import of one that
      # Windows does not ship.
      if $host-objdump -p "$prefix/bin/dcraw_emu.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' |
         grep -iv -E '^(kernel32|msvcrt|ws2_32|user32|advapi32|ucrtbase|api-ms-win-.*)\.dll$'; then
        die "dcraw_emu.exe imports the DLLs above"
      fi
      # The decoders' function-static bit buffers exist only in the non-reentrant build.
      if $host-nm -C "$prefix/lib/libraw_r.a" 2>/dev/null | grep 'getbithuff(.*)::bitbuf' >/dev/null; then
        die "libraw_r.a was built with LIBRAW_NOTHREADS"
      fi
      mark libraw "$libraw_flags"
      ;;
    tiff)
      say "building libtiff ${builtver[$lib]} (libtiff.a)"
      # The converter writes uncompressed strips: no external codec, no tools.
      run "$work/$lib.configure.log" cmake -S "$src" -B "$src/_build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
        -Dzlib=OFF -Dlibdeflate=OFF -Dpixarlog=OFF -Djpeg=OFF -Dold-jpeg=OFF -Djpeg12=OFF \
        -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF
      run "$work/$lib.build.log" cmake --build "$src/_build" -j "$jobs"
      run "$work/$lib.install.log" cmake --install "$src/_build"
      mark tiff "$tiff_flags"
      ;;
    lcms2)
      say "building LittleCMS ${builtver[$lib]} (liblcms2.a)"
      mkdir -p "$src/_build"
      run "$work/$lib.configure.log" sh -c "cd '$src/_build' && ../configure \
        --host=$host CC=$cc --prefix='$prefix' --disable-shared --enable-static \
        --without-jpeg --without-tiff --without-zlib"
      # The library, its headers and lcms2.pc; not the utilities.
      for part in src include; do
        run "$work/$lib.build.log" make -C "$src/_build/$part" -j"$jobs" install
      done
      run "$work/$lib.install.log" make -C "$src/_build" install-pkgconfigDATA
      mark lcms2 "$lcms2_flags"
      ;;
  esac
  say "$lib done in $((SECONDS - start)) s"
done
rm -f "$prefix"/lib/*.la
say "installed into $prefix"
