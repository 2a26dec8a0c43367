#!/usr/bin/env bash
# Tests the Debian package as a user meets it: installed with apt into a throwaway Debian 12 root
# (an overlay over a cached debootstrap, in a private mount namespace, so this machine's own
# system is never touched), the two programs run there, then the package is purged and nothing
# of it may be left. The programs run inside scripts/isolated (a network namespace of their own).
#   tests/package/deb_install.sh DIST_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(cd "${1:?usage: deb_install.sh DIST_DIR}" && pwd)
log() { echo "deb test: $*" >&2; }
source "$root/scripts/lib/package-common.sh"

deb=$(ls "$dist"/kestrava-quick-transfer_*_amd64.deb)
base=$cache_root/debian12/root
archives=$cache_root/debian12/archives

# The base system: Debian 12 from Debian's own packages, made once (about two minutes).
if [[ ! -f $base/.complete ]]; then
  ensure_packages debootstrap
  mirror=$(awk '/^URIs:/ && /debian$/ { print $2; exit }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  log "making the base system in $base"
  rm -rf --one-file-system "$base" && mkdir -p "$base"
  # In a mount namespace of its own, so that the /proc it mounts cannot outlive a failed run.
  unshare --mount --propagation private debootstrap --variant=minbase bookworm "$base" "${mirror:-http://deb.debian.org/debian}" >"$base.log" 2>&1 ||
    { tail -n 20 "$base.log" >&2; exit 1; }
  # A user of the machine, whose data must outlive the package.
  chroot "$base" useradd --create-home --uid 1000 user
  touch "$base/.complete"
fi
mkdir -p "$archives/partial"

# Everything below runs in a mount namespace of its own: the overlay, /proc and the bind mounts
# vanish with it, and the upper layer is deleted afterwards.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrava-deb-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp "$deb" "$scratch/"
export base archives scratch root
unshare --mount --propagation private -- bash -euo pipefail -c '
  r=$scratch/root
  mkdir -p "$scratch/upper" "$scratch/work" "$r"
  mount -t overlay overlay -o "lowerdir=$base,upperdir=$scratch/upper,workdir=$scratch/work" "$r"
  mount -t proc proc "$r/proc"
  mount --rbind /dev "$r/dev"
  mount --bind "$archives" "$r/var/cache/apt/archives"
  mount -t tmpfs tmpfs "$r/tmp"
  cp /etc/resolv.conf "$r/etc/resolv.conf"
  cp "$scratch"/*.deb "$r/tmp/"
  in_root() { chroot "$r" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
  as_user() { chroot --userspec=1000:1000 "$r" env -i PATH=/usr/bin:/bin HOME=/home/user LANG=C.UTF-8 "$@"; }
  # What the system holds, leaving out the package manager'"'"'s own state, caches and logs.
  files() {
    (cd "$r" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./var/cache \
      -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/log -o -path ./home/user \) -prune \
      -o -print | sort)
  }
  fail() { echo "deb test: FAILED: $*" >&2; exit 1; }
  export DEBIAN_FRONTEND=noninteractive

  in_root apt-get update -qq >/dev/null
  files >"$scratch/before"

  echo "deb test: apt-get install ./$(basename "$r"/tmp/*.deb)" >&2
  in_root apt-get install -y -qq --no-install-recommends /tmp/$(basename "$r"/tmp/*.deb) >/dev/null
  for f in /usr/bin/kestrava /usr/bin/kestrava-desktop /usr/share/applications/com.kestrava.desktop.desktop \
      /usr/share/metainfo/com.kestrava.desktop.metainfo.xml /usr/share/icons/hicolor/scalable/apps/com.kestrava.desktop.svg \
      /usr/share/icons/hicolor/256x256/apps/com.kestrava.desktop.png /usr/share/doc/kestrava-quick-transfer/copyright; do
    [[ -e $r$f ]] || fail "$f is not installed"
  done

  as_user kestrava --help >"$scratch/help" 2>&1 || fail "kestrava --help: $(cat "$scratch/help")"
  grep -q "identity" "$scratch/help" || fail "kestrava --help does not list its commands"
  as_user kestrava identity >"$scratch/identity" 2>&1 || fail "kestrava identity: $(cat "$scratch/identity")"
  grep -Eq "^certificate-sha256: [0-9a-f]{64}$" "$scratch/identity" || fail "kestrava identity: $(cat "$scratch/identity")"
  echo "deb test: kestrava --help and kestrava identity work" >&2

  # The offscreen platform plugin lets the window start without a display. It is no dependency
  # of the package, so it comes only now that the package has brought in what it needs.
  in_root apt-get install -y -qq --no-install-recommends qt6-qpa-plugins >/dev/null
  # The window, offscreen, in a network namespace of its own: it must load every QML module it
  # imports and still run some seconds later.
  "$root/scripts/isolated" chroot --userspec=1000:1000 "$r" env -i PATH=/usr/bin:/bin HOME=/home/user \
    LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp timeout -s INT 12 kestrava-desktop \
    >"$scratch/desktop.log" 2>&1 && status=0 || status=$?
  # timeout ends it with status 124; anything else means it stopped by itself.
  [[ $status -eq 124 ]] || fail "kestrava-desktop ended with status $status: $(cat "$scratch/desktop.log")"
  # What Qt says when a module, a plugin or a library the window needs is missing.
  if grep -Ei "is not installed|failed to load|cannot load library|is unavailable|could not (find|load) the qt platform plugin|qrc:/.*error" \
      "$scratch/desktop.log" >&2; then
    fail "kestrava-desktop could not load what its window needs"
  fi
  echo "deb test: kestrava-desktop ran offscreen for 12 s without errors" >&2

  in_root apt-get purge -y -qq --autoremove kestrava-quick-transfer qt6-qpa-plugins >/dev/null
  files >"$scratch/after"
  if ! diff "$scratch/before" "$scratch/after" >"$scratch/left"; then
    cat "$scratch/left" >&2
    fail "purging the package left the files above"
  fi
  [[ -d $r/home/user/.config ]] || fail "the user'"'"'s configuration went with the package"
  echo "deb test: purged without leaving a file; the user'"'"'s data stays" >&2
'
log "passed"
