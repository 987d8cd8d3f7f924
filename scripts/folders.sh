# Sourced by the scripts that build and run as root.
# shellcheck shell=bash

# Whether PATH is a folder (not a link) of this user's that no other account
# can change: writable by no one else, below folders only root or this user
# own and no one else can write (in a sticky folder such as /tmp what this
# user made stays theirs). When it is, its resolved path (no link in it) goes
# to standard output, and the caller uses only that from then on: a link
# along PATH that is re-pointed after the check changes nothing. When not,
# the reason goes to standard output.
folder_alone() {
  local p=$1 resolved uid owner mode
  uid=$(id -u)
  if [ -L "$p" ] || [ ! -d "$p" ]; then
    echo "$p is not a folder"
    return 1
  fi
  p=$(realpath -e -- "$p") || {
    echo "$1 is not a folder"
    return 1
  }
  resolved=$p
  read -r owner mode < <(stat -c '%u %a' -- "$p")
  if [ "$owner" != "$uid" ]; then
    echo "$p belongs to another account (uid $owner)"
    return 1
  fi
  if ((8#$mode & 8#022)); then
    echo "$p can be written by other accounts (mode $mode)"
    return 1
  fi
  while [ "$p" != / ]; do
    p=$(dirname -- "$p")
    read -r owner mode < <(stat -c '%u %a' -- "$p")
    if [ "$owner" != 0 ] && [ "$owner" != "$uid" ]; then
      echo "$p, above it, belongs to another account (uid $owner)"
      return 1
    fi
    if ((8#$mode & 8#022)) && ! ((8#$mode & 8#1000)); then
      echo "$p, above it, can be written by other accounts (mode $mode)"
      return 1
    fi
  done
  echo "$resolved"
}
