# Sourced by the Windows build scripts: the tool install, the cache folder outside the build tree,
# and Debian source packages fetched through a private apt state.
# Needs: log() defined by the caller.

# ensure_packages PKG...: installs the Debian packages that are missing.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  log "installing ${missing[*]}"
  local sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}" >&2
}

# The cache lives outside the build tree ($KESTRAVA_CACHE, else $XDG_CACHE_HOME/kestrava, else
# /var/cache/kestrava for root), so a fresh clone on the same machine reuses it.
if [[ -n ${KESTRAVA_CACHE:-} ]]; then
  cache_root=$KESTRAVA_CACHE
elif [[ -n ${XDG_CACHE_HOME:-} ]]; then
  cache_root=$XDG_CACHE_HOME/kestrava
elif [[ $(id -u) -eq 0 ]]; then
  cache_root=/var/cache/kestrava
else
  cache_root=$HOME/.cache/kestrava
fi
cache=$cache_root/windows
mkdir -p "$cache"

# hold_cache_lock NAME: waits until no other run builds the same part of the cache (two clones or
# worktrees on one machine share it), for as long as the calling script runs.
hold_cache_lock() {
  exec 9>"$cache/.$1.lock"
  if ! flock -n 9; then
    log "another run is building $1 in $cache; waiting for it"
    flock 9
  fi
}

installed_version() { dpkg-query -W -f='${Version}' "$1"; }

# Source packages come through a private apt state under the cache: deb-src twins of the machine's
# own Debian stanzas, so the machine's apt configuration is left alone.
apt_dir=$cache/apt
apt_opts=(-o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$apt_dir/sources.list.d"
          -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
          -o Dir::State::status=/var/lib/dpkg/status -o APT::Sandbox::User=root)
apt_ready=
source_index() {
  [[ -n $apt_ready ]] && return
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/sources.list.d/debian-src.sources"
  for f in /etc/apt/sources.list.d/*.sources; do
    # Only stanzas signed by Debian's archive key: the project fetches nothing from elsewhere.
    awk -v RS= -v ORS='\n\n' '/debian-archive-keyring/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" \
      >>"$apt_dir/sources.list.d/debian-src.sources"
  done
  if [[ -f /etc/apt/sources.list ]]; then
    grep -E '^deb +(\[[^]]*\] +)?https?://[^ ]*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
      >"$apt_dir/sources.list.d/debian-src.list" || true
  fi
  apt-get "${apt_opts[@]}" update -qq >&2
  apt_ready=1
}

# fetch_source <source package> <preferred version>: unpacks the source tree (Debian patches
# applied) and prints its folder. The preferred version is the one the Linux build links; when
# the mirror no longer serves it, the newest version that downloads is taken and recorded.
fetch_source() {
  local pkg=$1 want=$2 dir=$cache/src/$1_$2 v
  mkdir -p "$dir"
  if [[ -f $dir/VERSION && -d $dir/tree ]]; then
    echo "$dir/tree"
    return
  fi
  source_index
  local candidates=("$want")
  mapfile -t -O 1 candidates < <(apt-cache "${apt_opts[@]}" showsrc "$pkg" | awk '/^Version:/ {print $2}' | sort -rV | uniq)
  rm -rf "$dir/tree" "$dir/dl"
  mkdir -p "$dir/dl"
  for v in "${candidates[@]}"; do
    if (cd "$dir/dl" && apt-get "${apt_opts[@]}" source --download-only -qq "$pkg=$v" >/dev/null 2>&1); then
      if dpkg-source -x "$dir/dl/${pkg}_${v#*:}.dsc" "$dir/tree" >/dev/null 2>&1; then
        echo "$v" >"$dir/VERSION"
        echo "$dir/tree"
        return
      fi
    fi
    # A missing Debian part still leaves the upstream tarball, checked against the .dsc.
    local orig dsc
    dsc=$(ls "$dir"/dl/*.dsc 2>/dev/null | head -1 || true)
    orig=$(ls "$dir"/dl/*.orig.tar.* 2>/dev/null | head -1 || true)
    if [[ -n $dsc && -n $orig ]]; then
      local sum
      sum=$(sha256sum "$orig" | cut -d' ' -f1)
      if grep -q " $sum .*$(basename "$orig")" "$dsc"; then
        mkdir -p "$dir/tree"
        tar -xf "$orig" -C "$dir/tree" --strip-components=1
        echo "$v (upstream tarball only)" >"$dir/VERSION"
        echo "$dir/tree"
        return
      fi
    fi
    log "source $pkg=$v is not to be had from the mirror; trying an older one"
    rm -rf "$dir/dl" "$dir/tree"
    mkdir -p "$dir/dl"
  done
  log "no source of $pkg could be fetched"
  exit 1
}
