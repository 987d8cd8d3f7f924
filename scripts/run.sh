#!/usr/bin/env bash
# Installs what is missing, builds the programs and starts the frame
# configuration program. With --emulate (or TOUCHFRAME_EMULATE already set)
# it talks to emulated frames instead of the attached ones. Without a
# display it runs under Xvfb.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
emulate=0
args=()
for a in "$@"; do
  case "$a" in
    --emulate) emulate=1 ;;
    *) args+=("$a") ;;
  esac
done
bash "$here/scripts/install-deps.sh"
build=${TF_BUILD:-$here/build}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTF_TESTS=OFF -DTF_BENCH=OFF
cmake --build "$build" -j "$(nproc)"
if ((emulate)) && [ -z "${TOUCHFRAME_EMULATE:-}" ]; then
  export TOUCHFRAME_EMULATE="new:Lindquay-70"
fi
program="$build/bin/Korvane"
if [ ! -x "$program" ]; then
  program="$build/bin/quennet_demo"
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "$(basename "$program")" = Korvane ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$program" "${args[@]}"
fi
exec "$program" "${args[@]}"
