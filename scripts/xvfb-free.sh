#!/bin/sh
# Runs a command on a fresh Xvfb whose display number the server picks
# itself (-displayfd), so parallel runs on one machine never race for a
# number as guessed numbers can. Usage: xvfb-free.sh "<Xvfb args>" command [args...]
# TF_X_SERVER names another server that takes -displayfd (xephyr-free.sh
# runs Xephyr so).
set -eu
server_args=$1
shift
x_server=${TF_X_SERVER:-Xvfb}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# shellcheck disable=SC2086  # the server arguments are words
"$x_server" -displayfd 3 -nolisten tcp $server_args 3>"$dir/display" 2>"$dir/log" &
server=$!
tries=0
until [ -s "$dir/display" ]; do
  if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 200 ]; then
    echo "xvfb-free: $x_server did not start" >&2
    cat "$dir/log" >&2
    kill "$server" 2>/dev/null || true
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.05
done
display=$(head -n 1 "$dir/display")
status=0
DISPLAY=":$display" "$@" || status=$?
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
exit "$status"
