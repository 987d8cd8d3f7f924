#!/usr/bin/env bash
# The compile check that scripts/test.sh runs beside its build and tests:
# scripts/debian13-check.sh with Debian 13's compilers, then, where this
# machine is no Debian 13, with this machine's GCC (--compile-here).
#
#   compile-check.sh [--lowest] STATUS_FILE
#
# Its time goes to standard output as a stage line of test.sh's ("test.sh:
# stage compile check: W s wall, U+S s CPU"; the whole run's CPU figure
# reads it from there), and its exit status, 0 or 1, to STATUS_FILE.
# --lowest: it runs in a session of its own (test.sh starts it with setsid,
# nice and flock), whose scheduling group (autogroup, where the kernel
# groups sessions) gets the lowest priority too; never given by hand, as it
# would lower the caller's whole session.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = --lowest ]; then
  { echo 19 >/proc/self/autogroup; } 2>/dev/null
  shift
fi
if [ $# -ne 1 ]; then
  echo "usage: compile-check.sh [--lowest] STATUS_FILE" >&2
  exit 2
fi
status_file=$1

checks() {
  local status=0
  bash "$here/scripts/debian13-check.sh" || status=1
  # shellcheck disable=SC1091  # the machine's own file
  if [ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" != trixie ]; then
    bash "$here/scripts/debian13-check.sh" --compile-here || status=1
  fi
  return "$status"
}

status=0
TIMEFORMAT="test.sh: stage compile check: %0R s wall, %0U+%0S s CPU"
time checks || status=$?
echo "$status" >"$status_file"
