#!/usr/bin/env bash
# Compiles every translation unit syntax-only with Debian 13's compilers,
# GCC 14 and Clang 19, and Debian 13's headers (Qt 5 and the rest), so that a
# change only Debian 12 accepts (an include its headers happened to pull in,
# say) fails before it lands. Each error shows as
#   debian13-check: GCC 14: FILE:LINE:COL: error: ...
# and the script exits 1.
#
# On Debian 13 it compiles in place. Elsewhere it needs root: it compiles in
# a Debian 13 system made with debootstrap from this machine's Debian mirror
# (TF_DEBIAN_MIRROR overrides it), kept for later runs in a folder of root's
# alone, TF_DEBIAN13_ROOT (default /var/cache/touchframe-trixie-root), and
# reused when complete; a folder another account owns or can write, or one
# this script did not make, is never used: a private one serves that run and
# is removed after it. TF_JOBS: parallel compiles; TF_DEBIAN13_ONLY: only the
# objects whose names match this extended regular expression.
#
# --compile-here compiles the same way with this machine's own GCC, the
# compiler of the README's first command, which the sanitizer build (Clang)
# never meets: an error only GCC gives fails the run here too.
#
# The compiles go to a new folder under TMPDIR (or /tmp), used only when no
# other account can change it (TMPDIR a folder others can write, say, is
# refused). TF_DEBIAN13_CONFIGURE_ONLY=1: only that folder and the configure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/folders.sh
. "$here/scripts/folders.sh"
jobs=${TF_JOBS:-$(nproc)}
me=debian13-check
# A compiler marked pch reads the standard library, GoogleTest and Qt
# precompiled (scripts/compile.sh): GCC 14 compiles each unit alone over the
# same headers, so an include a unit lacks is still found. This machine's
# GCC compiles each unit alone: the test build, whose Clang reads the same
# headers, reads them precompiled. A compiler marked exact reads only
# GoogleTest precompiled, and only in a unit that includes it first: the
# unit still compiles alone.
compilers=("GCC 14:gcc-14:g++-14:exact" "Clang 19:clang-19:clang++-19:pch")
compiler_packages=(g++-14 clang-19 libclang-rt-19-dev)

case "${1:-}" in
'' | --compile) ;;
--compile-here) compilers=("GCC $(gcc -dumpversion) here:gcc:g++:exact") ;;
*)
  echo "usage: debian13-check.sh" >&2
  exit 2
  ;;
esac

# The compiler errors in the output on standard input, each as
# "debian13-check: NAME: FILE:LINE:COL: error: ..." (the first 60); false
# when there is none.
say_errors() { # compiler's name
  local errors
  errors=$(grep -E '^[^ :]+:[0-9]+:([0-9]+:)? (fatal )?error: ' | sed "s|^$here/||" | sort -u || true)
  [ -n "$errors" ] || return 1
  sed "s|^|$me: $1: |" <<<"$errors" | head -n 60
}

# Each test header alone, after a compiler's build: a unit of its own that
# includes just that header, compiled with the flags of the first unit that
# reads it (found in the build's dependency log), so a header that compiles
# only after GoogleTest or another header fails here, its errors shown as
# the units' are. Headers no compiled unit reads are left out
# (TF_DEBIAN13_ONLY). False when one failed.
headers_alone() { # build folder, compiler's name, log
  local b=$1 name=$2 log=$3 dir=$1/headers-alone header obj cmd n=0 failed f
  local -A first=()
  mkdir -p -- "$dir"
  # "header<tab>object" for the first object whose dependencies name it.
  while IFS=$'\t' read -r header obj; do
    [ -n "${first[$header]:-}" ] || first[$header]=$obj
  done < <(ninja -C "$b" -t deps | awk -v OFS='\t' '
      /^[^ ].*: #deps/ { obj = substr($1, 1, length($1) - 1); next }
      $1 ~ /\/tests\/.*\.h$/ && !seen[$1]++ { print $1, obj }' |
    while IFS=$'\t' read -r header obj; do printf '%s\t%s\n' "$(realpath -m -- "$header")" "$obj"; done)
  while IFS= read -r header; do
    obj=${first[$header]:-}
    [ -n "$obj" ] || continue
    n=$((n + 1))
    cmd=$(ninja -C "$b" -t commands "$obj" | tail -n 1)
    printf '#include "%s"\n' "$header" >"$dir/$n.cpp"
    cmd="${cmd% -c *} -c $dir/$n.cpp"
    printf '# %s\ncd %q && %s\n' "$header" "$b" "${cmd//"$obj"/"$dir/$n.o"}" >"$dir/$n.sh"
  done < <(find "$here/tests" -name '*.h' | sort)
  ((n)) || return 0
  printf '%s\n' "$dir"/*.sh | TF_PCH='' xargs -P "$jobs" -I{} sh -c 'sh "$1" >"${1%.sh}.log" 2>&1 || : >"${1%.sh}.failed"' _ {}
  failed=$(find "$dir" -name '*.failed' | wc -l)
  if ((failed == 0)); then
    echo "$me: $name: $n test headers compile alone"
    return 0
  fi
  cat -- "$dir"/*.log >>"$log"
  echo "$me: $name: $failed of $n test headers do not compile alone:"
  for f in "$dir"/*.failed; do cat -- "${f%.failed}.log"; done | say_errors "$name" ||
    for f in "$dir"/*.failed; do head -n 1 -- "${f%.failed}.sh" | sed "s|^# |$me: $name: |"; done
  return 1
}

# ---- in Debian 13: configure a syntax-only build per compiler and make
# every object of it (ninja makes the generated sources first).
if [ "${1:-}" = --compile ] || [ "${1:-}" = --compile-here ]; then
  work=$(mktemp -d)
  trap 'rm -rf -- "$work"' EXIT
  if ! resolved=$(folder_alone "$work"); then
    echo "$me: refusing the build folder $work: $resolved"
    exit 1
  fi
  work=$resolved
  status=0
  for c in "${compilers[@]}"; do
    IFS=: read -r name cc cxx pch <<<"$c"
    b=$work/$cc
    log=$work/$cc.log
    t0=$(date +%s)
    launcher="bash;$here/scripts/compile.sh;--syntax-only"
    if ! cmake -S "$here" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG= -DCMAKE_CXX_FLAGS_DEBUG= \
      -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" \
      -DTF_TESTS=ON -DTF_BENCH=ON -DTF_FUZZ=OFF >"$log" 2>&1; then
      echo "$me: $name: cmake failed:"
      tail -n 20 "$log"
      status=1
      continue
    fi
    if [ -n "${TF_DEBIAN13_CONFIGURE_ONLY:-}" ]; then
      echo "$me: $name: configured"
      continue
    fi
    mapfile -t objects < <(ninja -C "$b" -t targets all | sed -n 's/^\(.*\.o\): .*/\1/p' | grep -E -- "${TF_DEBIAN13_ONLY:-.}")
    echo '__attribute__((weak)) int main(void) { return 0; }' | "$cc" -x c -c - -o "$work/$cc-stub.o"
    pch_dir=
    if [ -n "$pch" ]; then
      pch_dir=$work/$cc-pch
      mkdir -- "$pch_dir"
      : >"$pch_dir/without"
    fi
    TIMEFORMAT="%0U+%0S"
    if { time TF_SYNTAX_STUB=$work/$cc-stub.o TF_PCH=$pch_dir TF_PCH_EXACT=${pch/#pch/} ninja -C "$b" -k 0 -j "$jobs" "${objects[@]}" \
      >>"$log" 2>&1; } 2>"$work/$cc.cpu"; then
      read_pch=
      case $pch in
      pch) read_pch=", with precompiled headers, $(wc -l <"$pch_dir/without") compiled again without" ;;
      exact) read_pch=", GoogleTest precompiled where a unit includes it first, $(wc -l <"$pch_dir/without") compiled again without" ;;
      esac
      echo "$me: $name: ${#objects[@]} translation units compile ($(($(date +%s) - t0)) s wall, $(cat "$work/$cc.cpu") s CPU$read_pch)"
      if [ "$pch" = exact ] && ! TF_SYNTAX_STUB=$work/$cc-stub.o headers_alone "$b" "$name" "$log"; then
        status=1
      fi
      continue
    fi
    status=1
    if ! say_errors "$name" <"$log"; then
      echo "$me: $name: the build failed:"
      grep -A 12 '^FAILED: ' "$log" | head -n 60
    fi
  done
  exit "$status"
fi

# ---- on Debian 13 itself: in place.
# shellcheck disable=SC1091  # the machine's own file
if [ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}:${VERSION_ID:-}")" = trixie:13 ]; then
  if [ -n "${TF_DEBIAN13_CHECK_ONLY:-}" ]; then
    echo "$me: compiles in place"
    exit 0
  fi
  bash "$here/scripts/install-deps.sh" --build "${compiler_packages[@]}"
  exec bash "$0" --compile
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "$me: skipped: making a Debian 13 system needs root"
  exit 0
fi

# Mounts stay in a mount namespace of this run: nothing shows on the host,
# and they vanish with the run even if it is killed.
if [ -z "${TF_DEBIAN13_NS:-}" ]; then
  # Its propagation is set below: in a chroot, where / is no mount point,
  # unshare cannot make the root private.
  TF_DEBIAN13_NS=1 exec unshare --mount --propagation unchanged bash "$0" "$@"
fi

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
  done
  mounted=()
}
private=
cleanup() {
  unmount_all
  [ -z "$private" ] || rm -rf -- "$private"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The kept folder holds a marker and the system in system/. It is used when
# it is root's alone (0700) and this script's (its marker in it, or empty);
# a missing one is made. From the check on, only its resolved path is used.
kept=${TF_DEBIAN13_ROOT:-/var/cache/touchframe-trixie-root}
kept=$(realpath -m -- "$(dirname -- "$kept")")/$(basename -- "$kept")
marker=.touchframe-debian13
mkdir -p -- "$(dirname -- "$kept")" 2>/dev/null || true
mkdir -m 700 -- "$kept" 2>/dev/null || true
why=
if ! resolved=$(folder_alone "$kept"); then
  why=$resolved
elif [ "$(stat -c '%a' -- "$resolved")" != 700 ]; then
  why="$kept can be read by other accounts"
elif [ ! -f "$resolved/$marker" ] && [ -n "$(ls -A -- "$resolved")" ]; then
  why="$kept was not made by this script (no $marker in it)"
fi
if [ -n "$why" ]; then
  private=$(mktemp -d /var/tmp/touchframe-debian13.XXXXXX)
  if ! resolved=$(folder_alone "$private"); then
    echo "$me: refusing $private: $resolved" >&2
    exit 1
  fi
  private=$resolved
  echo "$me: not using $kept: $why; a system in $private serves this run only"
  kept=$private
else
  kept=$resolved
  echo "$me: using $kept"
fi
[ -z "${TF_DEBIAN13_CHECK_ONLY:-}" ] || exit 0
system=$kept/system

# Nothing mounted below reaches another namespace: the whole tree is made
# private, or, where / is no mount point (a chroot), the kept folder alone.
if ! mount --make-rprivate / 2>/dev/null; then
  mount --bind -- "$kept" "$kept"
  mounted+=("$kept")
  mount --make-rprivate -- "$kept"
fi

# Runs that compile share the system; one that makes or mends it has it alone.
exec 9<"$kept"
flock -s 9

mnt() { # type-or-bind source target [options]
  local target=$system$3
  mkdir -p -- "$target"
  if [ "$1" = bind ]; then
    mount --bind "$2" "$target"
  else
    mount -t "$1" ${4:+-o "$4"} "$2" "$target"
  fi
  mounted+=("$target")
}
in_system() { # runs a command in the system with a clean environment
  chroot "$system" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 TF_JOBS="$jobs" TF_DEBIAN13_ONLY="${TF_DEBIAN13_ONLY:-}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}
complete() {
  [ "$(cat -- "$kept/$marker" 2>/dev/null)" = complete ] &&
    [ -x "$system/usr/bin/env" ] && grep -q '^13\.' "$system/etc/debian_version" 2>/dev/null
}
make_system() {
  local mirror t0
  # shellcheck source=scripts/debian-mirror.sh
  . "$here/scripts/debian-mirror.sh"
  mirror=${TF_DEBIAN_MIRROR:-$(mirror_of_host | head -n 1)}
  if [ -z "$mirror" ]; then
    echo "$me: no Debian archive in this machine's apt sources; set TF_DEBIAN_MIRROR" >&2
    return 1
  fi
  command -v debootstrap >/dev/null || {
    echo "$me: debootstrap is missing (scripts/install-deps.sh installs it)" >&2
    return 1
  }
  echo incomplete >"$kept/$marker"
  rm -rf -- "$system"
  t0=$(date +%s)
  echo "$me: making a Debian 13 system in $system from $mirror"
  if ! debootstrap --variant=minbase trixie "$system" "$mirror" >"$kept/debootstrap.log" 2>&1; then
    tail -n 20 "$kept/debootstrap.log" >&2
    return 1
  fi
  echo complete >"$kept/$marker"
  echo "$me: debootstrap took $(($(date +%s) - t0)) s"
}
# The checkout where it is outside, read-only; a /tmp of this run's own.
enter() {
  mnt proc proc /proc
  mnt bind /dev /dev
  mnt bind /dev/pts /dev/pts
  mnt tmpfs tmpfs /tmp mode=1777
  mnt bind "$here" "$here"
  mount -o remount,bind,ro "$system$here"
  cp /etc/resolv.conf "$system/etc/resolv.conf" 2>/dev/null || true
}
# What compiling needs, installed where missing (apt's words kept in a log).
provide() {
  if ! in_system bash "$here/scripts/install-deps.sh" --build "${compiler_packages[@]}" >"$kept/install.log" 2>&1; then
    tail -n 20 "$kept/install.log"
    return 1
  fi
  grep '^installing: ' "$kept/install.log" | sed "s/^/$me: /" || true
}

if grep -q " $kept/" /proc/mounts; then
  echo "$me: something is mounted below $kept; unmount it first" >&2
  exit 1
fi
if complete; then
  echo "$me: reusing the Debian 13 system in $system"
else
  flock 9
  complete || make_system
  flock -s 9
fi
enter
if ! provide; then
  echo "$me: the kept system could not be completed; making it anew"
  flock 9
  unmount_all
  make_system
  enter
  provide
  flock -s 9
fi
in_system bash "$here/scripts/debian13-check.sh" --compile
