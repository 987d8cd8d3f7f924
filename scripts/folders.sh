# Sourced by the scripts that build and run as root.

# Whether PATH is a folder (not a link) of this user's that no other account
# can change: writable by no one else, below folders only root or this user
# own and no one else can write (in a sticky folder such as /tmp what this
# user made stays theirs). The reason when not goes to standard output.
folder_alone() {
  local p=$1 uid owner mode
  uid=$(id -u)
  if [ -L "$p" ] || [ ! -d "$p" ]; then
    echo "$p is not a folder"
    return 1
  fi
  p=$(realpath -- "$p")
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
}
