#!/usr/bin/env bash
# Runs scripts/test.sh N times in a row (default 3) on a machine kept busy:
# two endless loops per core at normal priority, started before the first
# run and ended after the last, so no test can pass only on a quiet machine.
# Stops at the first run that fails; prints each run's last lines and its
# exit status. test.sh takes its settings from the environment (TF_JOBS and
# the rest).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
case $runs in '' | *[!0-9]* | 0)
  echo "usage: test-loaded.sh [RUNS]" >&2
  exit 2
  ;;
esac
loops=()
stop_loops() {
  ((${#loops[@]})) && kill "${loops[@]}" 2>/dev/null
  wait "${loops[@]}" 2>/dev/null || true
  loops=()
}
trap stop_loops EXIT
trap 'exit 130' INT TERM
for ((i = 0; i < 2 * $(nproc); i++)); do
  sh -c 'while :; do :; done' &
  loops+=("$!")
done
echo "test-loaded.sh: ${#loops[@]} busy loops on $(nproc) cores"
for ((run = 1; run <= runs; run++)); do
  log=$(mktemp)
  status=0
  bash "$here/scripts/test.sh" >"$log" 2>&1 || status=$?
  grep -E '^test\.sh: (stage|the whole run)|tests passed|tests failed' "$log" | sed "s/^/run $run: /"
  echo "test-loaded.sh: run $run of $runs: exit status $status (log $log)"
  ((status == 0)) || exit "$status"
done
