# Helpers shared by the multi-process test scripts; sourced first, before anything else runs.
#
# Sourcing it starts the script over inside a private network namespace when it is not in one
# (every script here starts kestrava services, which announce themselves by multicast DNS and
# answer PIN queries), then sets up WORK (a scratch folder) and PIDS (background processes),
# both cleaned up at exit together with any test hosts.
E2E_ISOLATED=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../../scripts/isolated")
if ! "$E2E_ISOLATED" --check; then
  exec "$E2E_ISOLATED" bash "$0" "$@"
fi

WORK=$(mktemp -d)
PIDS=()
HOSTS=()
e2e_cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  drop_hosts
  rm -rf "$WORK"
}
trap e2e_cleanup EXIT

# show_logs DIR: every .out and .err file of DIR on standard error, for a failure's report.
show_logs() {
  local f
  for f in "$1"/*.out "$1"/*.err; do
    [[ -f $f ]] && { echo "--- $f" >&2; cat "$f" >&2; }
  done
  return 0
}

# Counting the checks: `pass` after one that held, `fail MESSAGE` after one that did not (it shows
# the logs of the running case, CASE_DIR, or else of WORK), and `finish NAME` last: it prints the
# counts and is the script's exit status.
PASSED=0
FAILED=0
pass() { PASSED=$((PASSED + 1)); }
fail() {
  echo "FAIL${CASE:+ [$CASE]}: $*" >&2
  show_logs "${CASE_DIR:-$WORK}"
  FAILED=$((FAILED + 1))
}
finish() {
  echo "$1: $PASSED passed, $FAILED failed"
  ((FAILED == 0))
}

# start_prompted DIR COMMAND...: COMMAND in the background with its output in DIR/rx.out and
# DIR/rx.err, and its standard input a pipe that the script writes answers to through fd 3;
# BG_PID is its pid.
start_prompted() {
  local dir=$1
  shift
  mkfifo "$dir/rx.in"
  "$@" <"$dir/rx.in" >"$dir/rx.out" 2>"$dir/rx.err" &
  BG_PID=$!
  PIDS+=("$BG_PID")
  exec 3>"$dir/rx.in"
}

# finish_sender [SECONDS]: waits for the sender ($TX_PID) at most SECONDS (default 60), then
# kills it as hung; sets TX_RC to its exit status.
finish_sender() {
  local deadline=$((SECONDS + ${1:-60}))
  while kill -0 "$TX_PID" 2>/dev/null; do
    ((SECONDS >= deadline)) && { kill "$TX_PID"; fail "sender hung"; break; }
    sleep 0.05
  done
  wait "$TX_PID"
  TX_RC=$?
}

# stop_receiver: the prompted receiver ($RX_PID) ends as by Ctrl-C, its answers' pipe closed.
stop_receiver() {
  exec 3>&-
  kill -INT "$RX_PID" 2>/dev/null
  wait "$RX_PID" 2>/dev/null
}

# wait_for FILE PATTERN [SECONDS]: until a line of FILE matches PATTERN (default 20 s).
wait_for() {
  local deadline=$((SECONDS + ${3:-20}))
  while ! grep -qE "$2" "$1" 2>/dev/null; do
    ((SECONDS >= deadline)) && return 1
    sleep 0.05
  done
}

# start_xvfb: a display of this script's own, numbered by Xvfb itself (-displayfd), so that scripts
# run side by side never take the same number; exports DISPLAY, sets XVFB_PID (also in PIDS).
start_xvfb() {
  local fifo n
  fifo=$(mktemp -u "$WORK/xvfb.XXXXXX")
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  PIDS+=("$XVFB_PID")
  read -r -t 10 n <"$fifo" || { echo "Xvfb did not start" >&2; return 1; }
  rm -f "$fifo"
  export DISPLAY=":$n"
}

# Test hosts: make_hosts TAG SUBNET COUNT creates COUNT network namespaces (HOSTS[i]), each with
# an "eth0" (a name the LAN selection accepts) into one bridge, SUBNET.(10+i)/24 on it and a
# multicast route. Only inside the namespace that scripts/isolated creates. drop_hosts undoes it.
make_hosts() {
  local tag=$1 subnet=$2 count=$3 i h
  HOSTS_BRIDGE=kb$tag$$
  HOSTS=()
  ip link add "$HOSTS_BRIDGE" type bridge && ip link set "$HOSTS_BRIDGE" up || return 1
  for ((i = 0; i < count; i++)); do
    h=kh$tag$$$i
    HOSTS+=("$h")
    ip netns add "$h" &&
      ip link add "kv$tag$$$i" type veth peer name eth0 netns "$h" &&
      ip link set "kv$tag$$$i" master "$HOSTS_BRIDGE" up &&
      ip -n "$h" link set lo up &&
      ip -n "$h" addr add "$subnet.$((10 + i))/24" dev eth0 &&
      ip -n "$h" link set eth0 up &&
      ip -n "$h" route add 224.0.0.0/4 dev eth0 || return 1
  done
}

drop_hosts() {
  local h
  for h in "${HOSTS[@]}"; do ip netns del "$h" 2>/dev/null; done
  HOSTS=()
  [[ -n ${HOSTS_BRIDGE:-} ]] && ip link del "$HOSTS_BRIDGE" 2>/dev/null
  return 0
}

# at_host I: sets ON to the command prefix that runs a command on test host I; with
# HOST_NAMES[I] set, inside its own UTS namespace with that host name (the device name a fresh
# configuration takes). Every step of the prefix execs the next, so `"${ON[@]}" cmd &` gives the
# command itself in $! (a background function would give a subshell that ignores SIGINT).
at_host() {
  ON=(ip netns exec "${HOSTS[$1]}")
  if [[ -n ${HOST_NAMES[$1]:-} ]]; then
    ON+=(unshare --uts sh -c 'echo "$0" >/proc/sys/kernel/hostname && exec "$@"' "${HOST_NAMES[$1]}")
  fi
}

# on I COMMAND...: runs COMMAND on test host I in the foreground.
on() {
  at_host "$1"
  shift
  "${ON[@]}" "$@"
}
