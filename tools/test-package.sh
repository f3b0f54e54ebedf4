#!/usr/bin/env bash
# Builds the Debian packages (cpack -G DEB), installs them with apt-get as a
# user would, checks what they put on the system (both programs, the
# desktop entry, AppStream metainfo, icons, man pages, shell completion,
# license), starts the installed window on a private X server, and removes
# the packages again. Run as root (CI does); exits non-zero with a message
# naming the first check that failed.
#
# usage: tools/test-package.sh
#   PACKAGE_BUILD_DIR=build-package   where the packages are built
#   KEEP_PACKAGES=1                   leave them installed at the end
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
timeout_s=20  # for each wait on the window

fail() {
  echo "test-package: FAILED: $*" >&2
  if [ -s "${work:-/nonexistent}/app.log" ]; then
    echo "test-package: the window's output:" >&2
    sed 's/^/  /' "$work/app.log" >&2
  fi
  exit 1
}
step() { echo "test-package: $*"; }

[ "$(id -u)" -eq 0 ] || { echo "test-package: run this as root: it installs and removes packages with apt-get" >&2; exit 1; }

tools/install-deps.sh
build="${PACKAGE_BUILD_DIR:-build-package}"
# Only what the packages hold (Release): no tests, benchmarks or fuzzers.
cmake --preset package -B "$build" >/dev/null
cmake --build "$build"
rm -rf "$build/packages"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$root/$build/packages" >"$build/cpack.log" 2>&1 ||
  { cat "$build/cpack.log" >&2; fail "cpack -G DEB (log above)"; }

SECONDS=0  # the bound covers what follows the build
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
[ -n "$version" ] || fail "no CPACK_PACKAGE_VERSION in $build/CPackConfig.cmake"
one_deb() {
  local found=("$root/$build"/packages/"$1"_*.deb)
  [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || fail "expected one $1_*.deb in $build/packages, found: ${found[*]}"
  echo "${found[0]}"
}
convert_deb="$(one_deb quorvant-convert)"
gui_deb="$(one_deb quorvant)"
step "built $(basename "$convert_deb") and $(basename "$gui_deb")"

# --- the packages' control data --------------------------------------------
field() { dpkg-deb --field "$1" "$2"; }
for deb in "$convert_deb" "$gui_deb"; do
  [ "$(field "$deb" Version)" = "$version" ] || fail "$(basename "$deb"): Version is not $version"
  [ "$(field "$deb" Section)" = sound ] || fail "$(basename "$deb"): Section is not sound"
  [ -n "$(field "$deb" Maintainer)" ] || fail "$(basename "$deb"): no Maintainer"
  [ "$(field "$deb" Description | wc -l)" -ge 3 ] || fail "$(basename "$deb"): no long Description"
  # Shared libraries as dpkg-shlibdeps found them: libc at least.
  grep -q 'libc6 (>=' <<<"$(field "$deb" Depends)" || fail "$(basename "$deb"): Depends lacks libc6: $(field "$deb" Depends)"
done
# Outputs are read whole before grep: grep -q leaving early would break the pipe.
relations="$(dpkg -I "$convert_deb" | grep -E '^ *(Pre-Depends|Depends|Recommends):' || true)"
! grep -qi 'qt' <<<"$relations" || fail "quorvant-convert must not need Qt: $relations"
convert_files="$(dpkg-deb --contents "$convert_deb")"
gui_files="$(dpkg-deb --contents "$gui_deb")"
grep -q '/usr/bin/quorvant-convert$' <<<"$convert_files" || fail "quorvant-convert lacks /usr/bin/quorvant-convert"
! grep -q '/usr/bin/quorvant$' <<<"$convert_files" || fail "the window binary is in quorvant-convert"
grep -q '/usr/bin/quorvant$' <<<"$gui_files" || fail "quorvant lacks /usr/bin/quorvant"
! grep -q '/usr/bin/quorvant-convert$' <<<"$gui_files" || fail "the converter binary is in quorvant"
gui_depends="$(field "$gui_deb" Depends)"
grep -q "quorvant-convert (= $version)" <<<"$gui_depends" || fail "quorvant does not depend on quorvant-convert (= $version): $gui_depends"
grep -q 'libqt6widgets6' <<<"$gui_depends" || fail "quorvant's Depends lacks libqt6widgets6: $gui_depends"
grep -q libqt6svg6 <<<"$(field "$gui_deb" Recommends)" || fail "quorvant does not recommend libqt6svg6"

# --- install -----------------------------------------------------------------
work="$(mktemp -d "${TMPDIR:-/tmp}/quorvant-package.XXXXXX")"
xvfb_pid="" app_pid="" installed=0
stop() {
  local pid="$1"
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  stop "$app_pid"; stop "$xvfb_pid"
  if [ "$installed" = 1 ] && [ "${KEEP_PACKAGES:-0}" != 1 ]; then
    DEBIAN_FRONTEND=noninteractive timeout 120 apt-get purge -y -q quorvant quorvant-convert >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
. tools/lib/x-server.sh
trap 'exit 130' INT TERM

installed_now() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }
# An earlier install of the same version would make apt-get keep its files.
if installed_now quorvant || installed_now quorvant-convert; then
  step "removing the Quorvant packages installed before"
  DEBIAN_FRONTEND=noninteractive timeout 120 apt-get purge -y -q quorvant quorvant-convert >/dev/null ||
    fail "apt-get purge of the packages installed before"
fi
installed=1
DEBIAN_FRONTEND=noninteractive timeout 120 apt-get install -y -q "$convert_deb" "$gui_deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install of both packages (log above)"; }
installed_now quorvant && installed_now quorvant-convert || fail "dpkg does not list both packages as installed"
step "installed with apt-get"

# --- what the packages put on the system -------------------------------------
for bin in quorvant quorvant-convert; do
  [ "$(command -v "$bin")" = "/usr/bin/$bin" ] || fail "$bin is not /usr/bin/$bin"
  grep -q ', stripped' <<<"$(file -L "/usr/bin/$bin")" || fail "/usr/bin/$bin is not stripped: $(file -L "/usr/bin/$bin")"
done
for size in 16 32 48 64 128 256; do
  icon="/usr/share/icons/hicolor/${size}x${size}/apps/quorvant.png"
  grep -q "PNG image data, $size x $size" <<<"$(file "$icon")" || fail "$icon is not a ${size}x${size} PNG"
done
[ -s /usr/share/icons/hicolor/scalable/apps/quorvant.svg ] || fail "no scalable icon"
for pkg in quorvant quorvant-convert; do
  copyright="/usr/share/doc/$pkg/copyright"
  head -n1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$copyright is not in the machine-readable format"
  grep -q '^License: MIT$' "$copyright" || fail "$copyright does not name the MIT license"
  grep -q 'Copyright: 2026 The Quorvant developers' "$copyright" || fail "$copyright lacks the copyright line"
done

desktop=/usr/share/applications/org.quorvant.Quorvant.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
grep -qx 'Exec=quorvant %F' "$desktop" || fail "$desktop: Exec does not take files"
grep -q '^MimeType=.*audio/x-wav;' "$desktop" || fail "$desktop: no WAVE MIME type"
metainfo=/usr/share/metainfo/org.quorvant.Quorvant.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "appstreamcli validate --no-net $metainfo"; }
grep -q '<launchable type="desktop-id">org.quorvant.Quorvant.desktop</launchable>' "$metainfo" ||
  fail "$metainfo does not launch the installed desktop entry"
step "desktop entry, metainfo, icons and copyright files are valid"

[ "$(man -w quorvant-convert)" = /usr/share/man/man1/quorvant-convert.1.gz ] || fail "man -w quorvant-convert"
[ "$(man -w quorvant)" = /usr/share/man/man1/quorvant.1.gz ] || fail "man -w quorvant"
MANPAGER=cat MANWIDTH=80 man quorvant-convert 2>"$work/man.log" >"$work/man.txt" || fail "man quorvant-convert"
for option in --bits --rate --channels --out-dir --no-clobber --quiet --verbose --version; do
  grep -q -- "$option" "$work/man.txt" || fail "man quorvant-convert does not show $option"
done
[ ! -s "$work/man.log" ] || { cat "$work/man.log" >&2; fail "man quorvant-convert warns"; }
grep -q 'as if it had been dropped' <<<"$(MANPAGER=cat MANWIDTH=80 man quorvant 2>/dev/null)" || fail "man quorvant"

# What bash offers after "--bits " and for "--ch", through bash-completion's
# own loader from the installed file.
complete_words() {
  # Outside readline compopt has nothing to act on; it is a no-op here.
  bash -c 'source /usr/share/bash-completion/bash_completion
    compopt() { :; }
    COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _completion_loader quorvant-convert
    $(complete -p quorvant-convert | sed "s/.*-F \([^ ]*\) .*/\1/") quorvant-convert "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' bash "$@"
}
[ -f /usr/share/bash-completion/completions/quorvant-convert ] || fail "no bash completion installed"
[ "$(complete_words quorvant-convert --bits '' | tr '\n' ' ')" = "8 16 24 32 32float " ] ||
  fail "bash completion of --bits offers: $(complete_words quorvant-convert --bits '' | tr '\n' ' ')"
grep -qx -- '--channels=' <<<"$(complete_words quorvant-convert --ch)" || fail "bash completion does not offer --channels="
step "man pages render, bash completion answers"

# --- the installed converter ---------------------------------------------------
[ "$(quorvant-convert --version)" = "Quorvant version $version" ] || fail "quorvant-convert --version: $(quorvant-convert --version 2>&1)"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY quorvant --version)" = "Quorvant version $version" ] ||
  fail "quorvant --version without a display"
grep -q '^Usage: quorvant' <<<"$(env -u DISPLAY -u WAYLAND_DISPLAY quorvant --help)" || fail "quorvant --help without a display"

# 1000 frames of 16-bit stereo at 44100 Hz, every sample 0x1234: at 24 bits
# mono 48000 Hz every sample must read 0x123400.
python3 - "$work/tone.wav" <<'EOF'
import sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(44100)
    w.writeframes((0x1234).to_bytes(2, "little") * 2 * 1000)
EOF
timeout 30 quorvant-convert --bits 24 --rate 48000 --channels mono "$work/tone.wav" "$work/out.wav" ||
  fail "the installed quorvant-convert failed to convert a 16-bit file"
python3 - "$work/out.wav" <<'EOF' || fail "the converted file's header or samples are wrong"
import os, struct, sys, wave
path = sys.argv[1]
data = open(path, "rb").read()
riff, riff_size, form = struct.unpack_from("<4sI4s", data, 0)
fmt, fmt_size, tag, channels, rate, byte_rate, align, bits = struct.unpack_from("<4sIHHIIHH", data, 12)
chunk, data_size = struct.unpack_from("<4sI", data, 36)
expected = (b"RIFF", len(data) - 8, b"WAVE", b"fmt ", 16, 1, 1, 48000, 48000 * 3, 3, 24, b"data", len(data) - 44)
got = (riff, riff_size, form, fmt, fmt_size, tag, channels, rate, byte_rate, align, bits, chunk, data_size)
if got != expected:
    sys.exit(f"header {got}, expected {expected}")
frames = data_size // 3
if not 1000 * 48000 // 44100 <= frames <= 1000 * 48000 // 44100 + 1:
    sys.exit(f"{frames} frames for 1000 at 44100 Hz")
if set(data[44 + 3 * i:47 + 3 * i] for i in range(frames)) != {b"\x00\x34\x12"}:
    sys.exit("samples are not all 0x123400")
EOF
step "the installed converter converts"

# --- the installed window on a private X server --------------------------------
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
start_x_server

start_window() {
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb \
    quorvant "$@" >"$work/app.log" 2>&1 &
  app_pid=$!
}
find_window() { found="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1)"; [ -n "$found" ]; }

start_window
wait_for 'the window "Quorvant"' find_window Quorvant
xprop -id "$found" _NET_WM_ICON >"$work/icon.txt" 2>&1 || fail "xprop _NET_WM_ICON"
grep -q '^_NET_WM_ICON(CARDINAL) = ' "$work/icon.txt" || fail "the window has no icon: $(head -c 200 "$work/icon.txt")"
# The installed theme's icon comes in several sizes; the one built in has one.
sizes="$(grep -c 'Icon (' "$work/icon.txt" || true)"
[ "$sizes" -ge 2 ] || fail "the window's icon is not the installed theme's (sizes: $sizes)"
stop "$app_pid"; app_pid=""

# A file on the command line opens as if dropped: the caption is its name.
start_window "$work/tone.wav" "$work/out.wav"
wait_for 'the window titled "tone.wav"' find_window 'tone\.wav'
stop "$app_pid"; app_pid=""
stop "$xvfb_pid"; xvfb_pid=""
unset DISPLAY
step "the installed window starts with its title and icon, and opens a file named on its command line"

# --- removal -------------------------------------------------------------------
if [ "${KEEP_PACKAGES:-0}" != 1 ]; then
  DEBIAN_FRONTEND=noninteractive timeout 120 apt-get purge -y -q quorvant quorvant-convert >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get purge quorvant quorvant-convert"; }
  installed=0
  for path in /usr/bin/quorvant /usr/bin/quorvant-convert "$desktop" "$metainfo" \
    /usr/share/man/man1/quorvant-convert.1.gz /usr/share/bash-completion/completions/quorvant-convert \
    /usr/share/doc/quorvant /usr/share/doc/quorvant-convert /usr/share/icons/hicolor/48x48/apps/quorvant.png; do
    [ ! -e "$path" ] || fail "$path is still there after apt-get purge"
  done
  ! installed_now quorvant && ! installed_now quorvant-convert || fail "dpkg still lists a package after apt-get purge"
  step "removed with apt-get purge; nothing left behind"
fi

[ "$SECONDS" -lt 180 ] || fail "the checks took ${SECONDS}s (bound: 180s)"
step "all checks passed in ${SECONDS}s after the build"
