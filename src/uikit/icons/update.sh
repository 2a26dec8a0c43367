#!/usr/bin/env bash
# Refreshes the kit's icons from the pinned lucide-static npm package, with its licence file.
set -euo pipefail
version=1.87.0
names=(download send clock settings radio info key file folder message-square upload smartphone
       laptop search trash-2 rotate-ccw folder-open chevron-down chevron-up x check-circle
       alert-circle star)
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent "lucide-static@$version" >/dev/null && tar xzf "lucide-static-$version.tgz")
for n in "${names[@]}"; do cp "$tmp/package/icons/$n.svg" "$here/$n.svg"; done
cp "$tmp/package/LICENSE" "$here/LICENSE"
echo "$version" >"$here/VERSION"
