# Helpers shared by the multi-process test scripts; sourced, not run.

# wait_for FILE PATTERN [SECONDS]: until a line of FILE matches PATTERN (default 20 s).
wait_for() {
  local deadline=$((SECONDS + ${3:-20}))
  while ! grep -qE "$2" "$1" 2>/dev/null; do
    ((SECONDS >= deadline)) && return 1
    sleep 0.05
  done
}
