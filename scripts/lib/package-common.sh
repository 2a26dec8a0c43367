# Sourced by scripts/package and the artifact tests: tool install, the cache folder, the version.
# Needs: log() and root (the repository) defined by the caller.

# ensure_packages and cache_root (the cache outside the build tree, kept across clones).
source "$root/scripts/lib/windows-cache.sh"

# project_version BUILD_DIR: the version that the build wrote from project() in CMakeLists.txt,
# the one the Settings screen shows.
project_version() {
  sed -n 's/.*kAppVersion = "\(.*\)";/\1/p' "$1/generated/common/version.hpp"
}

# The last commit's time stamps what the packages hold, so one commit gives the same files.
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH

# configure_release PRESET: configures build/PRESET once (with the caller's launcher settings).
configure_release() {
  [[ -f $root/build/$1/build.ninja ]] || cmake --preset "$1" >/dev/null
}
