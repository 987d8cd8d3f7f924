# shellcheck shell=bash
# Sourced by scripts/test.sh.
#
# lift_session LOCK SESSION: gives the session SESSION (a process id) this
# shell's priority, its processes and its scheduling group (autogroup), if
# it still holds LOCK: past that its id may be another's. A session run at
# the lowest priority gets next to no processor on a machine that other
# work keeps busy. Raising a process's priority takes root (its group's does
# not): elsewhere the processes keep theirs.
lift_session() {
  local lock=$1 session=$2 own pids
  flock -n -s "$lock" true 2>/dev/null && return 0
  own=$(nice)
  echo "$own" >"/proc/$session/autogroup" 2>/dev/null || true
  mapfile -t pids < <(session_members "$session")
  ((${#pids[@]} == 0)) || renice --priority "$own" -p "${pids[@]}" >/dev/null 2>&1 || true
}

# session_members SESSION: the process ids of the session, one a line.
session_members() {
  local stat line sid
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    # After the name: state, parent, process group, session.
    read -r _ _ _ sid _ <<<"${line##*) }"
    if [ "$sid" = "$1" ]; then
      stat=${stat#/proc/}
      echo "${stat%/stat}"
    fi
  done
}
