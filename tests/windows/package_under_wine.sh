#!/usr/bin/env bash
# The Windows packages as a user gets them: CPack's zip of the build tree, unpacked into
# a fresh folder, holds the kit's layout (bin\ with the DLLs, the helper and
# zrawconv.exe and nothing else; the headers; the import libraries; the documents and
# the example; the debug files), and its zrawconv.exe converts the photo with Linux's
# samples. CPack's installer, run silently in a Wine prefix of its own (never the
# suites' shared one), installs the same files per machine with bin\ on the machine's
# PATH and converts the photo there; its uninstaller leaves no file, Uninstall key or
# PATH entry behind. Per user, over a PATH too long for the installer to read, both
# leave that PATH as it was.
#
# Usage: package_under_wine.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
here=$(cd "$(dirname "$0")" && pwd)
run=$here/../../cmake/wine-run.sh
photo=/usr/share/doc/rawtran/IMG_5952.CR2
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d /tmp/zraw-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
win() { printf 'Z:%s' "${1//\//\\}"; }
export ZRAW_WINEPREFIX=${ZRAW_WINEPREFIX:-$build/wine-prefix}

# What every package holds, relative to its top; the C header and MSVC's import
# library where the tree makes them.
binaries=(bin/edsdk-develop.exe bin/edsdk.dll bin/zraw.dll bin/zrawconv.exe)
expected=("${binaries[@]}" include/zraw.h include/zraw/ZRaw.h lib/libzraw.dll.a lib/zraw.lib
          share/doc/zraw/README.md share/doc/zraw/LICENSE share/doc/zraw/THIRD_PARTY_NOTICES.md
          share/doc/zraw/examples/host_windows.c
          debug/edsdk-develop.exe.debug debug/edsdk.dll.debug debug/zraw.dll.debug
          debug/zrawconv.exe.debug)
holds_the_kit() {  # FOLDER WHAT
  local f
  for f in "${expected[@]}"; do
    [ -f "$1/$f" ] || fail "$2 has no ${f//\//\\}"
  done
  [ "$(cd "$1/bin" && ls | sort | tr '\n' ' ')" = "$(printf '%s\n' "${binaries[@]#bin/}" | sort | tr '\n' ' ')" ] ||
    fail "$2's bin\\ holds $(ls "$1/bin" | tr '\n' ' ')"
  # Windows' file names ignore letter case: zraw.h beside ZRaw.h would be ZRaw.h.
  [ "$(cd "$1/include/zraw" && ls | grep -ci '^zraw\.h$')" = 1 ] ||
    fail "$2's include\\zraw\\ holds zraw.h beside ZRaw.h"
}

# Linux's samples of the photo, where Linux's dcraw_emu is installed.
reference=
if command -v dcraw_emu >/dev/null; then
  cp "$photo" "$work/linux.CR2"
  dcraw_emu -T -6 -w "$work/linux.CR2"
  reference=$work/linux.CR2.tiff
fi
converts_the_photo() {  # ZRAWCONV WHAT
  mkdir -p "$work/photos"
  rm -f "$work/photos/"*
  cp "$photo" "$work/photos/IMG_5952.CR2"
  "$run" "$1" "$(win "$work/photos/IMG_5952.CR2")" || fail "$2's zrawconv.exe answered $?"
  [ -s "$work/photos/IMG_5952.tiff" ] || fail "$2's zrawconv.exe wrote no TIFF"
  [ -z "$reference" ] || python3 "$here/tiff_samples.py" compare "$reference" "$work/photos/IMG_5952.tiff" ||
    fail "the samples of $2's zrawconv.exe differ from Linux's dcraw_emu -T -6 -w"
}

echo "== the zip"
(cd "$build" && cpack -G ZIP -B "$work/cpack" >/dev/null) || fail "cpack -G ZIP failed"
zips=("$work"/cpack/*.zip)
[ ${#zips[@]} = 1 ] && [ -f "${zips[0]}" ] || fail "cpack made no zip"
mkdir "$work/unzipped"
python3 -m zipfile -e "${zips[0]}" "$work/unzipped"
top=$work/unzipped/$(basename "${zips[0]}" .zip)
[ -d "$top" ] || fail "the zip has no folder $(basename "$top")"
holds_the_kit "$top" "the zip"
converts_the_photo "$top/bin/zrawconv.exe" "the zip"

# A value of Wine's registry files (system.reg: HKLM, user.reg: HKCU), as the program
# wrote it; nothing and status 1 when the key or the value is not there. Without VALUE:
# whether the key is there.
reg_value() {  # FILE KEY [VALUE]
  python3 - "$@" <<'EOF'
import re, sys
path, key, name = sys.argv[1], sys.argv[2], (sys.argv[3] if len(sys.argv) > 3 else None)
text = open(path, encoding="utf-8", errors="replace").read()
header = ("[" + key.replace("\\", "\\\\") + "]").lower()
for section in re.split(r"\n(?=\[)", text):
    first = section.split("\n", 1)[0].lower()
    if first == header or first.startswith(header + " "):
        if name is None:
            sys.exit(0)
        for line in section.split("\n")[1:]:
            m = re.match(r'"((?:[^"\\]|\\.)*)"=(?:str\(2\):)?"((?:[^"\\]|\\.)*)"$', line)
            if m and m.group(1).lower() == name.lower():
                print(re.sub(r"\\(.)", r"\1", m.group(2)))
                sys.exit(0)
        sys.exit(1)
sys.exit(1)
EOF
}

echo "== the installer, into a fresh Wine prefix"
(cd "$build" && cpack -G NSIS -B "$work/cpack" >/dev/null) || fail "cpack -G NSIS failed"
installers=("$work"/cpack/*.exe)
[ ${#installers[@]} = 1 ] && [ -f "${installers[0]}" ] || fail "cpack made no installer"
staged=$(ls -d "$work"/cpack/_CPack_Packages/*/NSIS/*/)
wine=${ZRAW_WINE:-/usr/lib/wine/wine64}
[ -x "$wine" ] || wine=$(command -v wine64)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# No Mono/Gecko prompts, and no menu entries for the installer's shortcuts outside the
# prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
"$wine" wineboot --init >/dev/null 2>&1
# The installer and its uninstaller return at once, and wine64 exits 0 whatever they
# do: wineserver -w waits for them, and their files are checked.
wait_wine() { "$(dirname "$wine")/wineserver" -w; }
wait_wine
[ -f "$WINEPREFIX/system.reg" ] || fail "no fresh Wine prefix"
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\zraw'
machine_env='System\CurrentControlSet\Control\Session Manager\Environment'
# Per machine (as an administrator, which Wine's user is), PATH asked for.
"$wine" "${installers[0]}" /S /ADDTOPATH '/D=C:\zraw-test' >/dev/null 2>&1
wait_wine
installed=$WINEPREFIX/drive_c/zraw-test
[ -d "$installed" ] || fail "the installer made no C:\\zraw-test"
holds_the_kit "$installed" "the installed tree"
[ "$(cd "$installed" && find . -type f ! -name Uninstall.exe | sort)" = "$(cd "$staged" && find . -type f | sort)" ] ||
  fail "the installed files differ from the package's: $(diff <(cd "$installed" && find . -type f | sort) <(cd "$staged" && find . -type f | sort) | tr '\n' ' ')"
[ -f "$installed/Uninstall.exe" ] || fail "no uninstaller"
[ "$(reg_value "$WINEPREFIX/system.reg" "$uninstall_key" UninstallString)" = '"C:\zraw-test\Uninstall.exe"' ] ||
  fail "the uninstaller is not registered for the machine"
path=$(reg_value "$WINEPREFIX/system.reg" "$machine_env" PATH) || fail "the machine's PATH is gone"
[[ ";$path;" == *';C:\zraw-test\bin;'* ]] || fail "C:\\zraw-test\\bin is not on the machine's PATH: $path"
[[ "$path" == '%SystemRoot%\system32;'* ]] || fail "the machine's PATH lost its entries: $path"
ZRAW_WINEPREFIX=$WINEPREFIX converts_the_photo "$installed/bin/zrawconv.exe" "the installed tree"
wait_wine

echo "== the uninstaller removes what it installed"
"$wine" 'C:\zraw-test\Uninstall.exe' /S >/dev/null 2>&1
wait_wine
[ ! -e "$installed" ] || [ -z "$(find "$installed" -mindepth 1)" ] ||
  fail "left behind: $(cd "$installed" && find . -mindepth 1 | tr '\n' ' ')"
! reg_value "$WINEPREFIX/system.reg" "$uninstall_key" || fail "the Uninstall key is still there"
! reg_value "$WINEPREFIX/system.reg" 'Software\zraw' || fail "Software\\zraw is still there"
[ -z "$(find "$WINEPREFIX/drive_c" -iname '*zraw*' -print -quit)" ] ||
  fail "left behind: $(find "$WINEPREFIX/drive_c" -iname '*zraw*' | tr '\n' ' ')"
after=$(reg_value "$WINEPREFIX/system.reg" "$machine_env" PATH) || fail "the machine's PATH is gone"
[ "$after" = "${path%;C:\\zraw-test\\bin}" ] || fail "the machine's PATH is $after after the uninstall"

echo "== per user, over a PATH longer than the installer's strings"
# 1,540 characters: the installer can read none of it, and must leave it as it is.
long=$(printf 'C:\\Tools\\%04d;' $(seq 1 110))
"$wine" reg add 'HKCU\Environment' /v PATH /t REG_EXPAND_SZ /d "$long" /f >/dev/null 2>&1
wait_wine
[ "$(reg_value "$WINEPREFIX/user.reg" Environment PATH)" = "$long" ] || fail "the long PATH was not set"
"$wine" "${installers[0]}" /S /CurrentUser /ADDTOPATH '/D=C:\zraw-user' >/dev/null 2>&1
wait_wine
[ -f "$WINEPREFIX/drive_c/zraw-user/bin/zrawconv.exe" ] || fail "the per-user install made no C:\\zraw-user"
[ "$(reg_value "$WINEPREFIX/user.reg" "$uninstall_key" UninstallString)" = '"C:\zraw-user\Uninstall.exe"' ] ||
  fail "the uninstaller is not registered for the user"
! reg_value "$WINEPREFIX/system.reg" "$uninstall_key" || fail "a per-user install registered for the machine"
[ "$(reg_value "$WINEPREFIX/user.reg" Environment PATH)" = "$long" ] ||
  fail "the per-user install changed a PATH it could not read"
"$wine" 'C:\zraw-user\Uninstall.exe' /S >/dev/null 2>&1
wait_wine
[ ! -e "$WINEPREFIX/drive_c/zraw-user" ] || [ -z "$(find "$WINEPREFIX/drive_c/zraw-user" -mindepth 1)" ] ||
  fail "the per-user uninstall left $(find "$WINEPREFIX/drive_c/zraw-user" -mindepth 1 | tr '\n' ' ')"
! reg_value "$WINEPREFIX/user.reg" "$uninstall_key" || fail "the user's Uninstall key is still there"
[ "$(reg_value "$WINEPREFIX/user.reg" Environment PATH)" = "$long" ] ||
  fail "the per-user uninstall changed a PATH it could not read"

echo "packages under Wine: all cases passed"
