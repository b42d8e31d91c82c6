#!/usr/bin/env bash
# The GIMP plug-in as GIMP runs it, headless, in a HOME of its own: file-zraw-load
# called by name opens the photo as a 16-bit image named after it, whose PNG export has
# the reference converter's samples; GIMP's own file-load picks the plug-in by the
# extension and, for a CR2 and a CRW without one, by their magic; a damaged and a
# missing photo fail the procedure with their cause while GIMP goes on; and no
# temporary file is left.
# Usage: gimp_plugin_test.sh COMPARE MAKE_RAW_FIXTURE build PLUG_INS
#        gimp_plugin_test.sh COMPARE MAKE_RAW_FIXTURE installed BUILD PLUGIN_DIR
#   COMPARE     png_matches_reference
#   PLUG_INS    the build's folder holding file-zraw/file-zraw
#   installed   GIMP takes the plug-in from BUILD installed into a temporary prefix,
#               moved elsewhere afterwards; PLUGIN_DIR is its folder in the prefix
set -euo pipefail
compare=$1 make_fixture=$2 mode=$3
photo=/usr/share/doc/rawtran/IMG_5952.CR2
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v gimp-console >/dev/null || fail "no gimp-console; run scripts/setup.sh (Debian package gimp)"
[ -r "$photo" ] || fail "no $photo; run scripts/setup.sh (Debian package rawtran-doc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export XDG_DATA_HOME=$work/home/.local/share TMPDIR=$work/tmp
unset GIMP2_DIRECTORY DISPLAY
mkdir -p "$HOME" "$TMPDIR" "$work/photos"
case $mode in
build) plug_ins=$4 ;;
installed)
  cmake --install "$4" --prefix "$work/prefix" >"$work/install.log" ||
    fail "install: $(cat "$work/install.log")"
  mv "$work/prefix" "$work/moved"
  plug_ins=$work/moved/$5
  [ -x "$plug_ins/file-zraw/file-zraw" ] || fail "nothing installed at $5/file-zraw/file-zraw"
  ;;
*) fail "unknown mode $mode" ;;
esac

# gimp LOG BATCH...: gimp-console without a display, data or fonts, ended (its plug-ins
# with it: timeout signals its whole process group) when it takes over four minutes,
# which a loaded machine running sanitized code stays far within.
gimp() {
  local log=$1 status=0; shift
  local batches=()
  for batch in "$@"; do batches+=(-b "$batch"); done
  timeout -k 10 240 gimp-console -i -d -f "${batches[@]}" >"$log" 2>&1 || status=$?
  [ "$status" != 124 ] && [ "$status" != 137 ] || fail "GIMP did not end within 240 s: $(cat "$log")"
  return "$status"
}

# The first run makes GIMP's folders; then GIMP is told of the build's plug-in, and
# to keep an image's colour profile as it comes.
gimp "$work/first.log" '(gimp-quit 0)' || fail "GIMP's first run: $(cat "$work/first.log")"
gimprc=$XDG_CONFIG_HOME/GIMP/2.10/gimprc
[ -d "${gimprc%/*}" ] || fail "GIMP's first run made no ${gimprc%/*}"
cat >"$gimprc" <<GIMPRC
(plug-in-path "\${gimp_dir}/plug-ins:\${gimp_plug_in_dir}/plug-ins:$plug_ins")
(color-profile-policy keep)
GIMPRC

raw="$work/photos/Bild é.CR2"
cp "$photo" "$raw"
head -c 100000 "$photo" >"$work/photos/damaged.CR2"
cp "$photo" "$work/photos/photo-without-extension"
"$make_fixture" crw "$work/photos/fixture-without-extension"
png=$work/photos/exported.png

# Each case reports one line, "zraw-test LABEL precision P width W filename F" or
# "zraw-test LABEL failed: MESSAGE", through gimp-message (standard error, headless).
script=$(cat <<SCHEME
(define (attempt thunk)
  (call/cc
    (lambda (k)
      (set! *error-hook* (lambda (message . rest) (set! *error-hook* throw) (k (cons 'failed message))))
      (let ((value (thunk))) (set! *error-hook* throw) (cons 'ok value)))))
(define (say . parts) (gimp-message (apply string-append "zraw-test " parts)))
(define (open label loader path)
  (let ((r (attempt (lambda () (car (loader RUN-NONINTERACTIVE path path))))))
    (if (eq? (car r) 'failed)
        (begin (say label " failed: " (cdr r)) -1)
        (let ((image (cdr r)))
          (say label " precision " (number->string (car (gimp-image-get-precision image)))
               " width " (number->string (car (gimp-image-width image)))
               " filename " (car (gimp-image-get-filename image)))
          image))))
(define (open-and-close label loader path)
  (let ((image (open label loader path)))
    (if (>= image 0) (gimp-image-delete image))))
(let ((image (open "photo" file-zraw-load "$raw")))
  (if (>= image 0)
      (begin
        (file-png-save-defaults RUN-NONINTERACTIVE image
                                (car (gimp-image-get-active-drawable image)) "$png" "$png")
        (gimp-image-delete image)
        (say "exported"))))
(open-and-close "damaged" file-zraw-load "$work/photos/damaged.CR2")
(open-and-close "missing" file-zraw-load "$work/photos/gone.CR2")
(open-and-close "by-extension" gimp-file-load "$raw")
(open-and-close "cr2-by-magic" gimp-file-load "$work/photos/photo-without-extension")
(open-and-close "crw-by-magic" gimp-file-load "$work/photos/fixture-without-extension")
(say "done")
SCHEME
)
gimp "$work/run.log" "$script" '(gimp-quit 0)' || fail "GIMP answered $?: $(cat "$work/run.log")"
reports=$(sed -n 's/^script-fu-Warning: zraw-test //p' "$work/run.log")
report() {
  local line
  line=$(grep -m1 "^$1 " <<<"$reports") || fail "no report of $1: $(cat "$work/run.log")"
  echo "${line#"$1 "}"
}
# 16 bits an integer sample: GIMP_PRECISION_U16_LINEAR or _GAMMA.
sixteen_bit='precision (200|250) '
[[ "$(report photo)" =~ ^${sixteen_bit}width\ 3522\ filename\ (.*)$ ]] &&
  [ "${BASH_REMATCH[2]}" = "$raw" ] || fail "photo: $(report photo)"
grep -qx exported <<<"$reports" || fail "the photo was not exported: $(cat "$work/run.log")"
"$compare" "$png" "$raw" || fail "the exported PNG is not the reference's picture"

prefix="failed: Procedure execution of file-zraw-load failed: "
[ "$(report damaged)" = "${prefix}not a Canon raw file, or it could not be converted" ] ||
  fail "damaged: $(report damaged)"
[ "$(report missing)" = "${prefix}raw file not found" ] || fail "missing: $(report missing)"
[[ "$(report by-extension)" =~ ^${sixteen_bit}width\ 3522\  ]] ||
  fail "by-extension: $(report by-extension)"
# Without its extension a raw file is not converted (the library takes .cr2 and .crw
# alone), but it is the plug-in that says so: not another raw loader, nor the TIFF
# loader opening the CR2's preview.
for label in cr2-by-magic crw-by-magic; do
  [ "$(report $label)" = "failed: Procedure execution of gimp-file-load failed: \
not a Canon raw file, or it could not be converted" ] || fail "$label: $(report $label)"
done
grep -qx done <<<"$reports" || fail "the batch did not run to its end: $(cat "$work/run.log")"

leftovers=$(find "$TMPDIR" -name 'file-zraw-*')
[ -z "$leftovers" ] || fail "temporary files left: $leftovers"
echo "GIMP plug-in: all cases passed"
