# Sourced by scripts/package: the Windows installer and portable zip from the windows-release
# build, made from the folder that scripts/windows-deploy fills.
# Needs: root, dist, work, log, and package-common.sh.

# write_notices OUT_FILE WITH_DESKTOP(0|1): every bundled component's notice and licence text,
# from packaging/windows/third-party.list.
write_notices() {
  local out=$1 desktop=$2 name src para when refs texts=() t
  {
    echo "Kestrava Quick Transfer for Windows includes the following third-party software."
    echo "Each is listed with its copyright notice and licence as Debian distributes it."
    while IFS='|' read -r name src para when refs; do
      [[ -z $name || $name == \#* ]] && continue
      [[ $when == desktop && $desktop != 1 ]] && continue
      printf '\n\n%s\n%s\n\n' "$name" "$(printf '%*s' ${#name} '' | tr ' ' '=')"
      if [[ $src == */* ]]; then
        cat "$root/$src"
      elif [[ -n $para ]]; then
        awk -v RS= -v p="License: $para" 'index($0, p "\n") == 1' "/usr/share/doc/$src/copyright"
      else
        cat "/usr/share/doc/$src/copyright"
      fi
      for t in $refs; do [[ " ${texts[*]} " == *" $t "* ]] || texts+=("$t"); done
    done <"$root/packaging/windows/third-party.list"
    for t in "${texts[@]}"; do
      printf '\n\nFull text of the licence %s (/usr/share/common-licenses/%s above)\n%s\n\n' "$t" "$t" \
        "$(printf '%*s' $((47 + 2 * ${#t})) '' | tr ' ' '=')"
      cat "/usr/share/common-licenses/$t"
    done
  } | sed 's/$/\r/' >"$out"
}

# nsis_file_lists APPDIR OUT_DIR: the installer's File lines and the uninstaller's Delete lines
# for exactly the deployed files, so uninstalling removes what was installed and nothing else.
nsis_file_lists() {
  local app=$1 out=$2 f d
  : >"$out/install-files.nsh"
  : >"$out/uninstall-files.nsh"
  (cd "$app" && find . -type d | sort) | while read -r d; do
    d=${d#.}; d=${d#/}
    local win=${d//\//\\}
    echo "SetOutPath \"\$INSTDIR${win:+\\$win}\"" >>"$out/install-files.nsh"
    (cd "$app/${d:-.}" && find . -maxdepth 1 -type f | sort) | while read -r f; do
      f=${f#./}
      echo "File \"$app/${d:+$d/}$f\"" >>"$out/install-files.nsh"
      echo "Delete \"\$INSTDIR${win:+\\$win}\\$f\"" >>"$out/uninstall-files.nsh"
    done
  done
  # Folders deepest first, each only when empty.
  (cd "$app" && find . -mindepth 1 -type d | sort -r) | while read -r d; do
    d=${d#./}
    echo "RMDir \"\$INSTDIR\\${d//\//\\}\"" >>"$out/uninstall-files.nsh"
  done
}

# make_installer APP_DIR WORK_DIR OUT.exe ICON VERSION: the NSIS installer of the program folder.
make_installer() {
  local app=$1 wdir=$2 out=$3 icon=$4 version=$5
  nsis_file_lists "$app" "$wdir"
  local args=(-V2 -INPUTCHARSET UTF8 "-DVERSION=$version" "-DOUTFILE=$out" "-DICON=$icon" "-DFILES=$wdir")
  [[ -f $app/kestrava-desktop.exe ]] && args+=(-DHAVE_DESKTOP)
  makensis "${args[@]}" "$root/packaging/windows/installer.nsi" >&2
}

build_windows() {
  local t=$SECONDS build=$root/build/windows-release deps qt
  deps=$(scripts/windows-deps)
  # The installer is the Windows desktop's: Qt for Windows is built here when the cache lacks it
  # (over an hour on 2 cores the first time).
  qt=$(scripts/windows-qt)
  local cached
  cached=$(sed -n 's/^KESTRAVA_DESKTOP:BOOL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
  if [[ ! -f $build/build.ninja || $cached != ON ]]; then
    KESTRAVA_WINDOWS_DEPS=$deps KESTRAVA_WINDOWS_QT=$qt cmake --preset windows-release \
      -DKESTRAVA_DESKTOP=ON >/dev/null
  fi
  cmake --build "$build" -j 2 --target kestrava kestrava-desktop
  local version
  version=$(project_version "$build")
  local base=KestravaQuickTransfer-$version-windows-x64 wdir=$work/windows
  local app=$wdir/$base
  rm -rf "$wdir" "$dist"/KestravaQuickTransfer-*-windows-x64*
  mkdir -p "$wdir"
  "$root/scripts/windows-deploy" "$build" "$app"
  # Qt's and the compiler runtime's DLLs carry their debug sections (libstdc++ alone 20 MB of
  # them); what ships is the code.
  find "$app" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-debug {} +
  local desktop=0
  [[ -f $app/kestrava-desktop.exe ]] && desktop=1
  write_notices "$app/THIRD-PARTY-NOTICES.txt" "$desktop"
  find "$app" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

  # The portable zip: one folder, run from wherever it is unpacked.
  (cd "$wdir" && zip -q -r -X -9 "$dist/$base.zip" "$base")

  make_installer "$app" "$wdir" "$dist/$base-setup.exe" "$build/windows-resources/kestrava.ico" "$version"
  log "$base-setup.exe and $base.zip in $((SECONDS - t)) s"
}
