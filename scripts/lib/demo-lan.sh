# The small virtual LAN of scripts/run: two test hosts on a private bridge, one for the desktop app
# and one for a demo device, a headless `kestrava receive` that trusts the app and so saves at once
# whatever the app sends it. Sourced after tests/e2e/lib.sh, inside the private namespace.
DEMO_APP_NAME=kestrava-desk
DEMO_DEVICE_NAME=demo-phone

# start_demo_lan STATE KESTRAVA: both configuration folders live under STATE (kept between runs)
# and are made on their own hosts, so that each device takes its host's name rather than this
# machine's. Starts the demo device (its output in $WORK/rx.out), exports XDG_CONFIG_HOME for the
# app and leaves ON set to the app's host. Returns 1 when a step failed.
start_demo_lan() {
  local state=$1 kestrava=$2 desk_fp
  # Both devices announce themselves by multicast DNS: only inside the private namespace.
  "$(dirname "${BASH_SOURCE[0]}")/../isolated" --check || { echo "demo LAN: not inside a private network namespace" >&2; return 1; }
  mkdir -p "$state/desktop-config" "$state/demo-config" "$state/demo-inbox"
  make_hosts r 192.168.77 2 || return 1
  HOST_NAMES=("$DEMO_APP_NAME" "$DEMO_DEVICE_NAME")
  export XDG_CONFIG_HOME=$state/desktop-config
  desk_fp=$(on 0 "$kestrava" identity | sed -n 's/^certificate-sha256: //p')
  [[ -n $desk_fp ]] || return 1
  on 1 "$kestrava" --config "$state/demo-config" trust "$desk_fp" --name "$DEMO_APP_NAME" >/dev/null ||
    return 1
  at_host 1
  start_prompted "$WORK" "${ON[@]}" "$kestrava" --config "$state/demo-config" receive \
    --dir "$state/demo-inbox"
  wait_for "$WORK/rx.out" '^listening: ' || return 1
  at_host 0
}
