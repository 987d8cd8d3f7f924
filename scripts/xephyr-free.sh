#!/bin/sh
# Runs a command on a fresh Xephyr nested in a fresh Xvfb, each on a display
# it picks itself (-displayfd). Xephyr places screens side by side for
# Xinerama (-origin X,Y before a -screen), which Xvfb cannot: it stacks all
# its screens at the origin. Usage: xephyr-free.sh "<Xephyr args>" command [args...]
set -eu
server_args=$1
shift
dir=$(mktemp -d)
host=""
nested=""
cleanup() {
  [ -n "$nested" ] && kill "$nested" 2>/dev/null || true
  [ -n "$host" ] && kill "$host" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
# Waits until the server started as pid $1 has written its display to file $2.
wait_display() {
  tries=0
  until [ -s "$2" ]; do
    if ! kill -0 "$1" 2>/dev/null || [ "$tries" -ge 200 ]; then
      echo "xephyr-free: the X server did not start" >&2
      cat "$dir"/*.log >&2
      exit 1
    fi
    tries=$((tries + 1))
    sleep 0.05
  done
}
Xvfb -displayfd 3 -nolisten tcp -screen 0 4096x2160x24 3>"$dir/host" 2>"$dir/host.log" &
host=$!
wait_display "$host" "$dir/host"
# shellcheck disable=SC2086  # the server arguments are words
DISPLAY=":$(head -n 1 "$dir/host")" Xephyr -displayfd 3 -nolisten tcp $server_args 3>"$dir/nested" 2>"$dir/nested.log" &
nested=$!
wait_display "$nested" "$dir/nested"
status=0
DISPLAY=":$(head -n 1 "$dir/nested")" "$@" || status=$?
exit "$status"
