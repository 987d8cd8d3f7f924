#!/bin/sh
# Runs a command on a fresh Xvfb whose display number the server picks
# itself (-displayfd), so parallel runs on one machine never race for a
# number as guessed numbers can. Usage: xvfb-free.sh "<Xvfb args>" command [args...]
# TF_X_SERVER names another server that takes -displayfd (xephyr-free.sh
# runs Xephyr so).
#
# Only the command reaches the server: it takes clients that show a random
# cookie, kept in this run's private folder and handed to the command alone
# (XAUTHORITY), so no other account on the machine can list, picture or type
# into the tests' windows (the abstract socket is open to every local one).
set -eu
server_args=$1
shift
x_server=${TF_X_SERVER:-Xvfb}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
command -v xauth >/dev/null || {
  echo "xvfb-free: xauth is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
}
auth=$dir/auth
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
if [ "${#cookie}" -ne 32 ]; then
  echo "xvfb-free: no random cookie could be read" >&2
  exit 1
fi
# The server takes every cookie of its file whatever display it names: the
# number is not known before it starts. The command's entry follows below.
(umask 077 && : >"$auth")
# Every local account reads every process's arguments: xauth gets its
# entries on standard input (printf is the shell's own, no process).
add_cookie() {
  printf 'add %s . %s\n' "$1" "$cookie" | xauth -q -f "$auth" source -
}
add_cookie :0
# The server is a client of the display it was started on (Xephyr): it
# keeps the caller's XAUTHORITY; only the command gets this one.
# shellcheck disable=SC2086  # the server arguments are words
"$x_server" -displayfd 3 -nolisten tcp -auth "$auth" $server_args 3>"$dir/display" 2>"$dir/log" &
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
add_cookie ":$display"
status=0
DISPLAY=":$display" XAUTHORITY=$auth "$@" || status=$?
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
exit "$status"
