#!/bin/sh
# Runs a command on a fresh Xephyr nested in a fresh Xvfb, each on a display
# it picks itself (-displayfd). Xephyr places screens side by side for
# Xinerama (-origin X,Y before a -screen), which Xvfb cannot: it stacks all
# its screens at the origin. Usage: xephyr-free.sh "<Xephyr args>" command [args...]
set -eu
server_args=$1
shift
here=$(dirname "$0")
exec sh "$here/xvfb-free.sh" "-screen 0 4096x2160x24" \
  env TF_X_SERVER=Xephyr sh "$here/xvfb-free.sh" "$server_args" "$@"
