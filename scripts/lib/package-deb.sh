# Sourced by scripts/package: the Debian package from the release build.
# Needs: root, dist, work, log, and package-common.sh.

# deb_depends STAGE: the Depends line. Libraries come from the binaries (dpkg-shlibdeps); the QML
# modules and the SVG plugins that Qt loads at run time from the packages that hold them here.
deb_depends() {
  local stage=$1 shlibs qml
  mkdir -p "$work/deb/debian"
  printf 'Source: kestrava-quick-transfer\n\nPackage: kestrava-quick-transfer\nArchitecture: amd64\n' \
    >"$work/deb/debian/control"
  shlibs=$(cd "$work/deb" && dpkg-shlibdeps -O -e"$stage/usr/bin/kestrava" -e"$stage/usr/bin/kestrava-desktop" 2>/dev/null |
    sed -n 's/^shlibs:Depends=//p')
  qml=$("$root/packaging/qml-modules" --scanner /usr/lib/qt6/libexec/qmlimportscanner \
    --import-path /usr/lib/x86_64-linux-gnu/qt6/qml "$root/src/desktop/qml" "$root/src/uikit/qml" |
    cut -f2 | sed 's|$|/qmldir|' | xargs -r dpkg-query -S | cut -d: -f1 | sort -u | paste -sd, | sed 's/,/, /g')
  [[ -n $shlibs && -n $qml ]] || { log "could not compute the dependencies"; return 1; }
  echo "$shlibs, $qml"
}

# dep5_text FILE: a file's text as the body of a Debian copyright field.
dep5_text() { sed -e 's/^[[:space:]]*$/./' -e 's/^/ /' "$1"; }

build_deb() {
  local t=$SECONDS build=$root/build/release
  configure_release release
  cmake --build "$build" -j 2 --target kestrava kestrava-desktop
  local version
  version=$(project_version "$build")
  local name=kestrava-quick-transfer app=com.kestrava.desktop
  local stage=$work/deb/root out=$dist/${name}_${version}_amd64.deb
  rm -rf "$work/deb" "$dist/${name}"_*_amd64.deb
  mkdir -p "$stage/DEBIAN" "$stage/usr/bin" "$stage/usr/share/applications" "$stage/usr/share/metainfo" \
    "$stage/usr/share/doc/$name"
  for exe in src/cli/kestrava src/desktop/kestrava-desktop; do
    install -m 0755 "$build/$exe" "$stage/usr/bin/"
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "$stage/usr/bin/${exe##*/}"
  done
  install -m 0644 "$root/packaging/linux/$app.desktop" "$stage/usr/share/applications/"
  sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -u -d "@$SOURCE_DATE_EPOCH" +%F)/" \
    "$root/packaging/linux/$app.metainfo.xml.in" >"$stage/usr/share/metainfo/$app.metainfo.xml"
  "$root/packaging/icons/render-icons" --hicolor "$root/src/desktop/brand/kestrava.svg" "$stage/usr" "$app"

  # Licence notices: the program's own, and what is compiled into it (Boost's header-only parts,
  # the Lucide icons); the linked libraries' packages carry theirs.
  local doc=$stage/usr/share/doc/$name
  python3 - "$root/packaging/linux/copyright.in" "$doc/copyright" \
    "$(dep5_text "$root/src/uikit/icons/LICENSE")" \
    "$(awk -v RS= '/^License: BSL-1.0\n/' /usr/share/doc/libboost1.81-dev/copyright)" <<'PY'
import sys
src, dst, lucide, bsl = sys.argv[1:5]
text = open(src).read().replace("@LUCIDE_LICENSE@", lucide).replace("License: BSL-1.0\n@BSL_TEXT@", bsl)
open(dst, "w").write(text)
PY
  {
    echo "$name ($version) stable; urgency=medium"
    echo
    echo "  * Release $version."
    echo
    echo " -- Kestrava <packages@kestrava.example>  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
  } | gzip -9n >"$doc/changelog.gz"

  find "$stage" -type d -exec chmod 0755 {} +
  find "$stage/usr/share" -type f -exec chmod 0644 {} +
  local depends size
  depends=$(deb_depends "$stage")
  size=$(du -k -s --exclude=DEBIAN "$stage" | cut -f1)
  sed -e "s/@VERSION@/$version/" -e "s/@INSTALLED_SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
    "$root/packaging/linux/control.in" >"$stage/DEBIAN/control"
  (cd "$stage" && find usr -type f -exec md5sum {} + | sort -k2 >DEBIAN/md5sums)
  chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
  find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$out" >/dev/null
  # lintian's errors fail the build; its warnings are shown.
  lintian --fail-on error --tag-display-limit 0 "$out" >&2
  log "$(basename "$out") in $((SECONDS - t)) s"
}
