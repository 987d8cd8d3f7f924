#!/usr/bin/env bash
# Makes a brand-new minimal Debian of the named release with debootstrap,
# clones this repository's committed HEAD into it and runs the README's two
# commands there as a new user would, printing each command's exit status
# and wall time. Needs root and the Debian package mirror only; the mirror is
# the one of this machine's own apt sources (TF_DEBIAN_MIRROR overrides it).
#
# Usage: scripts/fresh-debian.sh SUITE [DIR]    e.g. bookworm, trixie
# DIR (default /var/tmp/fresh-debian-SUITE) is made anew; it stays afterwards
# for a look inside, its mounts undone. DIR must be missing, an empty folder
# or a folder an earlier run made (it holds the marker file .fresh-debian):
# anything else is refused, never removed, and so is a folder another account
# can change (or one below such a folder), and a link at its name, before
# anything resolves it. TF_FRESH_CHECK_ONLY=1 stops after that check;
# TF_FRESH_FOLDERS_ONLY=1 (root) stops once the folder and its logs are made.
# Every file the run writes lies inside DIR (the logs in DIR/.fresh-debian-logs,
# which only root can enter), never beside it in a folder others share.
#
# The first command starts Korvane and does not return: it counts as passed
# when Korvane is still running TF_START_SECONDS (default 20) after it started
# and its window is on the (Xvfb) display; then Korvane is ended.
set -euo pipefail

suite=${1:?usage: fresh-debian.sh SUITE [DIR]}
root=${2:-/var/tmp/fresh-debian-$suite}
here=$(cd "$(dirname "$0")/.." && pwd)
settle=${TF_START_SECONDS:-20}
inside=/root/touchframe
marker=.fresh-debian
# shellcheck source=scripts/folders.sh
. "$here/scripts/folders.sh"

# The folder is removed and made anew below: only one this script made (or
# nothing worth keeping) may be, never a folder its caller named by mistake.
if [ -z "$root" ]; then
  echo "fresh-debian: no folder named" >&2
  exit 1
fi
# A link at the name (another account's, in the shared /var/tmp) would
# choose which of root's folders is removed: refused before it is resolved.
if [ -L "$root" ]; then
  echo "fresh-debian: refusing $root: it is a symbolic link; name the folder itself" >&2
  exit 1
fi
root=$(realpath -m -- "$(dirname -- "$root")")/$(basename -- "$root")
if [ -L "$root" ]; then
  echo "fresh-debian: refusing $root: it is a symbolic link; name the folder itself" >&2
  exit 1
fi
if [ -e "$root" ]; then
  if [ ! -d "$root" ]; then
    echo "fresh-debian: refusing $root: it is not a folder" >&2
    exit 1
  fi
  if [ -n "$(ls -A -- "$root")" ] && [ ! -f "$root/$marker" ]; then
    echo "fresh-debian: refusing $root: a folder this script did not make (no $marker in it); name a new or empty folder" >&2
    exit 1
  fi
  if ! resolved=$(folder_alone "$root"); then
    echo "fresh-debian: refusing $root: $resolved" >&2
    exit 1
  fi
  root=$resolved
fi
if [ -n "${TF_FRESH_CHECK_ONLY:-}" ]; then
  echo "fresh-debian: $root may be made anew"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-debian: needs root (debootstrap, chroot, mounts)" >&2
  exit 1
fi

# Mounts of this run stay in a mount namespace of its own: nothing shows on
# the host, and they vanish with the run even if it is killed. Its
# propagation is set before the first mount: in a chroot, where / is no
# mount point, unshare cannot make the root private.
if [ -z "${TF_FRESH_NS:-}" ]; then
  TF_FRESH_NS=1 exec unshare --mount --propagation unchanged "$0" "$@"
fi

# Every process whose root is the new system, to end them before unmounting.
chroot_pids() {
  local p r
  for p in /proc/[0-9]*; do
    r=$(readlink "$p/root" 2>/dev/null) || continue
    [ "$r" = "$root" ] && echo "${p#/proc/}"
  done
  return 0
}

mounted=()
cleanup() {
  local pids i
  pids=$(chroot_pids)
  # shellcheck disable=SC2086  # a list of pids
  [ -n "$pids" ] && kill $pids 2>/dev/null && sleep 2
  pids=$(chroot_pids)
  # shellcheck disable=SC2086
  [ -n "$pids" ] && kill -9 $pids 2>/dev/null
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
  done
  mounted=()
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if grep -q " ${root}[/ ]" /proc/mounts; then
  echo "fresh-debian: something is still mounted below $root; unmount it first" >&2
  exit 1
fi
if [ -e "$root" ]; then
  rm -rf "$root"
fi
# Made anew by this run (mkdir fails on anything put at the name meanwhile),
# checked, and from then on used by its resolved path only.
mkdir -p -- "$(dirname -- "$root")"
mkdir -m 0755 -- "$root"
if ! resolved=$(folder_alone "$root"); then
  echo "fresh-debian: refusing $root: $resolved" >&2
  exit 1
fi
root=$resolved
: >"$root/$marker"
# The logs, made now in a folder only root can enter: nothing another
# account put anywhere is opened or followed.
logs=$root/.fresh-debian-logs
mkdir -m 0700 -- "$logs"
log0=$logs/debootstrap.log
log1=$logs/command1.log
log2=$logs/command2.log
: >"$log0"
: >"$log1"
: >"$log2"
if [ -n "${TF_FRESH_FOLDERS_ONLY:-}" ]; then
  trap - EXIT # nothing is mounted or running yet
  echo "fresh-debian: $root made, logs in $logs"
  exit 0
fi

# shellcheck source=scripts/debian-mirror.sh
. "$here/scripts/debian-mirror.sh"
mirror=${TF_DEBIAN_MIRROR:-$(mirror_of_host | head -n 1)}
if [ -z "$mirror" ]; then
  echo "fresh-debian: no Debian archive in this machine's apt sources; set TF_DEBIAN_MIRROR" >&2
  exit 1
fi

# Host tools: debootstrap makes the system, xwininfo looks for Korvane's window.
need=()
command -v debootstrap >/dev/null || need+=(debootstrap)
command -v xwininfo >/dev/null || need+=(x11-utils)
if ((${#need[@]})); then
  echo "fresh-debian: installing ${need[*]} on this machine"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

commit=$(git -C "$here" rev-parse HEAD)
if [ -n "$(git -C "$here" status --porcelain --untracked-files=no)" ]; then
  echo "fresh-debian: note: uncommitted changes are not taken, only commit $commit"
fi

# Nothing mounted below reaches another namespace, debootstrap's own mounts
# included: the whole tree is made private, or, where / is no mount point
# (a chroot), the new system alone.
if ! mount --make-rprivate / 2>/dev/null; then
  mount --bind -- "$root" "$root"
  mounted+=("$root")
  mount --make-rprivate -- "$root"
fi

t0=$(date +%s)
echo "fresh-debian: debootstrap $suite from $mirror into $root"
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$log0" 2>&1 || {
  tail -n 30 "$log0" >&2
  exit 1
}
echo "fresh-debian: debootstrap took $(($(date +%s) - t0)) s"

mnt() { # type-or-bind source target [options]
  local target=$root$3
  mkdir -p "$target"
  if [ "$1" = bind ]; then
    mount --bind "$2" "$target"
  else
    mount -t "$1" ${4:+-o "$4"} "$2" "$target"
  fi
  mounted+=("$target")
}
mnt proc proc /proc
mnt sysfs sysfs /sys
mnt bind /dev /dev
mnt bind /dev/pts /dev/pts
mnt tmpfs tmpfs /dev/shm mode=1777
mnt tmpfs tmpfs /run mode=755
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

git clone -q --no-checkout "$here" "$root$inside"
git -C "$root$inside" checkout -q "$commit"
echo "fresh-debian: cloned commit $commit into $inside"

in_chroot() { # runs a shell command in the new system with a new user's clean environment
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd $inside && $1"
}

korvane_pid() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$root$inside/build/bin/Korvane" ] && { echo "${p#/proc/}"; return; }
  done
  return 0
}

# Korvane's window on the display it was given (Xvfb's socket is reachable from
# here through its abstract name; the cookie file sits inside the new system).
korvane_window() {
  local pid=$1 env display auth
  env=$(tr '\0' '\n' <"/proc/$pid/environ")
  display=$(sed -n 's/^DISPLAY=//p' <<<"$env")
  auth=$(sed -n 's/^XAUTHORITY=//p' <<<"$env")
  [ -n "$display" ] || return 1
  DISPLAY=$display XAUTHORITY=${auth:+/proc/$pid/root$auth} xwininfo -root -tree 2>/dev/null |
    grep '("Korvane" "Korvane")' | grep -v ' 1x1+' || return 1
}

echo "fresh-debian: command 1: bash scripts/run.sh --emulate (log $log1)"
t1=$(date +%s)
in_chroot 'bash scripts/run.sh --emulate' >"$log1" 2>&1 &
runner=$!
kpid=
while kill -0 "$runner" 2>/dev/null; do
  kpid=$(korvane_pid)
  [ -n "$kpid" ] && break
  sleep 2
done
status1=0
if [ -n "$kpid" ]; then
  started=$(date +%s)
  sleep "$settle"
  if ! kill -0 "$kpid" 2>/dev/null; then
    wait "$runner" || status1=$?
    echo "fresh-debian: Korvane ended by itself within ${settle} s of its start (status $status1)"
    ((status1)) || status1=1
  elif ! window=$(korvane_window "$kpid"); then
    echo "fresh-debian: Korvane runs but no window of it is on its display"
    status1=1
  else
    echo "fresh-debian: Korvane runs ${settle} s after start, window: $(head -n 1 <<<"$window" | sed 's/^ *//')"
  fi
  kill "$kpid" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
  echo "fresh-debian: command 1 build and start took $((started - t1)) s"
else
  wait "$runner" || status1=$?
  echo "fresh-debian: command 1 ended without starting Korvane"
  tail -n 30 "$log1"
  ((status1)) || status1=1
fi
echo "fresh-debian: command 1 exit status: $status1"

echo "fresh-debian: command 2: bash scripts/test.sh (log $log2)"
t2=$(date +%s)
status2=0
in_chroot 'bash scripts/test.sh' >"$log2" 2>&1 || status2=$?
echo "fresh-debian: command 2 took $(($(date +%s) - t2)) s"
((status2)) && tail -n 40 "$log2"
echo "fresh-debian: command 2 exit status: $status2"

echo "fresh-debian: $suite: command 1 status $status1, command 2 status $status2"
((status1 == 0 && status2 == 0))
