#!/usr/bin/env bash
# Tests the Windows installer and the portable zip as a user meets them, under Wine in a fresh
# prefix inside a network namespace of its own (scripts/isolated):
#  - a silent per-machine install (/AllUsers) and a silent per-user install (/CurrentUser): the
#    installed kestrava.exe --help and identity work from the install folder, exactly the deployed
#    files are there, the uninstall entry is registered; the silent uninstall leaves no program
#    file, shortcut, sign-in entry or uninstall entry, keeps the user's data, and with
#    /REMOVEUSERDATA removes the settings and history but not the trash of received files;
#  - the zip unpacked into a folder of its own runs the same two commands;
#  - the installed window under Xvfb, as a screenshot.
#   tests/package/windows_install.sh DIST_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(cd "${1:?usage: windows_install.sh DIST_DIR}" && pwd)
if ! "$root/scripts/isolated" --check; then
  exec "$root/scripts/isolated" "$0" "$@"
fi
log() { echo "windows test: $*" >&2; }
fail() { echo "windows test: FAILED: $*" >&2; exit 1; }

setup=$(ls "$dist"/KestravaQuickTransfer-*-windows-x64-setup.exe)
zip=$(ls "$dist"/KestravaQuickTransfer-*-windows-x64.zip)
version=${setup##*/KestravaQuickTransfer-}
version=${version%-windows-x64-setup.exe}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrava-windows-test.XXXXXX")
export WINEPREFIX=$scratch/wine
wine_run=("$root/scripts/wine-run" --prefix "$WINEPREFIX")
cleanup() {
  "${wine_run[@]}" --stop 2>/dev/null || true
  [[ -n ${xvfb:-} ]] && kill "$xvfb" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
t=$SECONDS
"${wine_run[@]}" --start
log "fresh Wine prefix in $((SECONDS - t)) s"
win() { "${wine_run[@]}" "$@"; }

# The files the package deploys, as the zip holds them; the installer adds its uninstaller.
unzip -q "$zip" -d "$scratch/zip"
app=$(ls -d "$scratch"/zip/KestravaQuickTransfer-*)
(cd "$app" && find . -type f | sort) >"$scratch/deployed"
[[ -f $app/kestrava-desktop.exe ]] || fail "the package has no kestrava-desktop.exe"

# Both programs carry the icon and the version information.
for exe in "$app"/kestrava*.exe; do
  wrestool -l "$exe" | grep -q -- '--type=14' || fail "$(basename "$exe") has no icon"
  wrestool -x --raw --type=16 "$exe" | iconv -f UTF-16LE -t UTF-8 -c | grep -q "$version" ||
    fail "$(basename "$exe") does not carry version $version"
done

drive_c=$WINEPREFIX/drive_c
profile=$drive_c/users/$(id -un)
data=$profile/AppData/Roaming/Kestrava

# commands_work DIR: kestrava.exe --help and identity, run from DIR.
commands_work() {
  (cd "$1" && win ./kestrava.exe --help) >"$scratch/help" 2>&1 || fail "kestrava.exe --help in $1: $(cat "$scratch/help")"
  grep -q identity "$scratch/help" || fail "kestrava.exe --help does not list its commands"
  (cd "$1" && win ./kestrava.exe identity) >"$scratch/identity" 2>&1 || fail "kestrava.exe identity: $(cat "$scratch/identity")"
  grep -Eq "^certificate-sha256: [0-9a-f]{64}"$'\r?$' "$scratch/identity" || fail "kestrava.exe identity: $(cat "$scratch/identity")"
}

# reg_has KEY [VALUE]: whether the key (or its value) exists in the prefix's registry.
reg_has() {
  if [[ $# -gt 1 ]]; then win reg query "$1" /v "$2" >/dev/null 2>&1; else win reg query "$1" >/dev/null 2>&1; fi
}

# wait_gone PATH: the uninstaller runs on as a copy of itself in %TEMP%; its work ends when the
# install folder is gone (30 s at most).
wait_gone() {
  for _ in $(seq 300); do [[ -e $1 ]] || return 0; sleep 0.1; done
  return 1
}

uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\KestravaQuickTransfer'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

# cycle SETUP MODE INSTALL_DIR HIVE START_MENU [uninstall options]: one install, check, uninstall.
cycle() {
  local setup=$1 mode=$2 dir=$3 hive=$4 menu=$5
  shift 5
  local t=$SECONDS
  win "$setup" /S "/$mode" /AUTOSTART >"$scratch/setup.log" 2>&1 || fail "setup /$mode: $(cat "$scratch/setup.log")"
  [[ -f $dir/kestrava.exe ]] || fail "/$mode installed nothing into $dir"
  (cd "$dir" && find . -type f ! -name uninstall.exe | sort) >"$scratch/installed"
  diff "$scratch/deployed" "$scratch/installed" >&2 || fail "/$mode installed other files than the package deploys"
  reg_has "$hive\\$uninstall_key" DisplayName || fail "/$mode registered no uninstall entry in $hive"
  win reg query "$hive\\$uninstall_key" /v DisplayVersion | grep -q "$version" || fail "the uninstall entry's version is not $version"
  [[ -f "$menu/Kestrava Quick Transfer.lnk" ]] || fail "/$mode made no Start menu shortcut"
  win reg query "$run_key" /v KestravaQuickTransfer | grep -q -- '--tray' || fail "/AUTOSTART made no sign-in entry"
  commands_work "$dir"
  log "/$mode: installed, the commands work from $dir ($((SECONDS - t)) s)"

  t=$SECONDS
  win "$dir/uninstall.exe" /S "$@" >"$scratch/uninstall.log" 2>&1 || fail "uninstall: $(cat "$scratch/uninstall.log")"
  wait_gone "$dir" || { find "$dir" >&2; fail "uninstalling /$mode left the files above"; }
  ! reg_has "$hive\\$uninstall_key" || fail "uninstalling /$mode left its uninstall entry"
  ! reg_has "$run_key" KestravaQuickTransfer || fail "uninstalling /$mode left the sign-in entry"
  [[ ! -e "$menu/Kestrava Quick Transfer.lnk" ]] || fail "uninstalling /$mode left the Start menu shortcut"
  log "/$mode: uninstalled without leftovers ($((SECONDS - t)) s)"
}

machine_dir="$drive_c/Program Files/Kestrava Quick Transfer"
machine_menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
user_dir="$profile/AppData/Local/Programs/Kestrava Quick Transfer"
user_menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"

cycle "$setup" AllUsers "$machine_dir" HKLM "$machine_menu"
[[ -f $data/desktop-settings.json ]] || fail "the uninstaller removed the user's settings unasked"
log "the user's settings stay after uninstalling"

# A file in the trash stands for received files: removing the user's data keeps them.
mkdir -p "$data/trash/kept"
echo received >"$data/trash/kept/photo.jpg"
cycle "$setup" CurrentUser "$user_dir" HKCU "$user_menu" /REMOVEUSERDATA
[[ ! -e $data/desktop-settings.json ]] || fail "/REMOVEUSERDATA kept the settings"
[[ -f $data/trash/kept/photo.jpg ]] || fail "/REMOVEUSERDATA removed received files from the trash"
log "/REMOVEUSERDATA removed the settings and history and kept the received files"

# The portable zip, unpacked into a folder with a space in its name.
mkdir -p "$scratch/somewhere else"
unzip -q "$zip" -d "$scratch/somewhere else"
commands_work "$(ls -d "$scratch/somewhere else"/KestravaQuickTransfer-*)"
log "the portable zip runs kestrava.exe --help and identity"

# The window of the installed desktop under Xvfb, kept as a picture for a person to look at. Qt
# Quick's Direct3D path does not draw under Wine on Xvfb; the software renderer is chosen in the
# user's environment (Wine passes no QT_* variable from this side).
win "$setup" /S /CurrentUser >/dev/null 2>&1 || fail "setup for the screenshot"
win reg add 'HKCU\Environment' /v QT_QUICK_BACKEND /d software /f >/dev/null
display=99
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
# Wine's desktop process took "no display" when the server started; it starts again on this one.
"${wine_run[@]}" --stop
DISPLAY=":$display" "${wine_run[@]}" --start
DISPLAY=":$display" win "$profile/AppData/Local/Programs/Kestrava Quick Transfer/kestrava-desktop.exe" \
  >"$scratch/desktop.log" 2>&1 &
sleep 20
shot=$root/build/package/windows-desktop.png
mkdir -p "$(dirname "$shot")"
DISPLAY=":$display" import -window root "$shot"
log "the installed window under Wine: $shot"
log "passed"
