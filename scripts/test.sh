#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, so the fuzz targets are real libFuzzer
# programs) and runs every test, fuzz targets briefly included. Meanwhile
# scripts/debian13-check.sh compiles everything with Debian 13's compilers;
# an error there fails the run too.
#
# Builds go only to folders no other account can change: build-test and
# build-tsan in the checkout (or TF_TEST_BUILD and TF_TSAN_BUILD), and a
# private folder made under /tmp for each run and removed at its end. Each is
# checked once and then used by its resolved path only. Everything this run
# starts takes its temporary files from that private folder (TMPDIR), never
# from the caller's TMPDIR.
# TF_TEST_CONFIGURE_ONLY=1 only checks and configures the build folders
# (the one of the compile check with this machine's GCC too).
#
# Every stage says where its time went: "test.sh: stage NAME: W s wall,
# U+S s CPU" (the CPU time of all it started, user and system), and the
# whole run the same at its end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
configure_only=${TF_TEST_CONFIGURE_ONLY:-}
jobs=${TF_JOBS:-$(nproc)}
# shellcheck source=scripts/folders.sh
. "$here/scripts/folders.sh"
# shellcheck source=scripts/session-priority.sh
. "$here/scripts/session-priority.sh"

stage() { # name, command...
  local name=$1 TIMEFORMAT
  shift
  TIMEFORMAT="test.sh: stage $name: %0R s wall, %0U+%0S s CPU"
  time "$@"
}

# A build folder named by the variable $1: made now, or already this user's
# alone; anything else is refused before cmake reads a file of it. The
# variable then holds the folder's resolved path.
claim() {
  local dir=${!1} resolved
  mkdir -p -- "$(dirname -- "$dir")"
  mkdir -m 0700 -- "$dir" 2>/dev/null || true
  if ! resolved=$(folder_alone "$dir"); then
    echo "test.sh: refusing the build folder $dir: $resolved" >&2
    exit 1
  fi
  printf -v "$1" %s "$resolved"
}
# A new folder of this run's own (mktemp: 0700, this user's), removed at the
# end, made before anything else runs. It holds the TMPDIR of everything the
# run starts, and a copy of the tests that start programs on a /tmp of their
# own, which run once more from under /tmp, where that /tmp hides the real
# one.
private=$(mktemp -d /tmp/touchframe-ci.XXXXXX)
check_pid=
cleanup() {
  # Only while the check holds its lock: past that its process id may be
  # another's.
  if [ -n "$check_pid" ] && ! flock -n -s "$check_lock" true 2>/dev/null; then
    kill -TERM -- "-$check_pid" 2>/dev/null || true
    flock -w 60 -s "$check_lock" true 2>/dev/null || true
  fi
  rm -rf -- "$private"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
claim private
mkdir -m 0700 -- "$private/tmp"
export TMPDIR=$private/tmp
tmpbuild=$private/build
echo "test.sh: this run's private folder: $private"

[ -n "$configure_only" ] || stage install bash "$here/scripts/install-deps.sh"
build=${TF_TEST_BUILD:-$here/build-test}
tsan=${TF_TSAN_BUILD:-$here/build-tsan}
claim build
claim tsan

# Debian 13's compilers, then this machine's GCC where it is another one
# (scripts/compile-check.sh), beside the build and the tests here, at the
# lowest priority until only the check is left to wait for (a session and
# process group of its own, so that an early end of this run ends all of
# it). It is no child of this shell, so its CPU time shows in its own line
# only, never in the stage during which it ends: flock holds check_lock
# for it until it ends (what it starts does not inherit the lock), and it
# leaves its exit status in check_status.
check_log=$private/debian13-check.log
check_lock=$private/debian13-check.lock
check_status=$private/debian13-check.status
if [ -z "$configure_only" ]; then
  : >"$check_lock"
  check_pid=$(
    TF_JOBS=$jobs setsid nice -n 19 flock -x -o "$check_lock" \
      bash "$here/scripts/compile-check.sh" --lowest "$check_status" >"$check_log" 2>&1 </dev/null &
    echo $!
  )
  # From here on the lock tells whether the check runs: flock holds it
  # before anything of the check runs (unless the check has ended already).
  while flock -n -s "$check_lock" true 2>/dev/null && kill -0 "$check_pid" 2>/dev/null; do
    sleep 0.05
  done
elif [ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" != trixie ]; then
  # The folder of the check with this machine's GCC, and its configure.
  TF_DEBIAN13_CONFIGURE_ONLY=1 bash "$here/scripts/debian13-check.sh" --compile-here
fi

# Waits for the Debian 13 check and fails the run when it failed.
finish_check() {
  [ -n "$check_pid" ] || return 0
  local status=
  # Nothing else of the run is left: the check gets its priority back.
  lift_session "$check_lock" "$check_pid"
  flock -s "$check_lock" true
  check_pid=
  status=$(cat -- "$check_status" 2>/dev/null) || true
  [[ $status =~ ^[0-9]+$ ]] || status="none: it ended before it could say"
  grep -E '^(debian13-check|test\.sh): ' "$check_log" || true
  if [ "$status" != 0 ]; then
    grep -q '^debian13-check: .*error' "$check_log" || tail -n 40 "$check_log"
    echo "test.sh: the compile check with Debian 13's or this machine's GCC failed (status $status)" >&2
    exit 1
  fi
}

# lld, where there is one, links the many sanitizer programs far faster
# than the default linker.
linker=()
if command -v ld.lld >/dev/null; then
  linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
    -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
fi
# Line tables are all a sanitizer's report needs (file and line of each
# frame); full debug information costs a tenth of the compile and most of
# each link's input.
# The units read the standard library, GoogleTest and Qt precompiled
# (scripts/compile.sh, headers kept in the folder's pch/): the compile check
# with this machine's GCC, or on Debian 13 with GCC 14, compiles each unit
# alone over the same headers.
configure() { # folder, cmake arguments...
  local dir=$1
  shift
  cmake -S "$here" -B "$dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_COMPILER_LAUNCHER="bash;$here/scripts/compile.sh" \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" "${linker[@]}" "$@"
}
compile() { # folder, cmake --build arguments...
  local dir=$1 without
  shift
  mkdir -p -- "$dir/pch"
  : >"$dir/pch/without"
  TF_PCH=$dir/pch cmake --build "$dir" "$@"
  without=$(wc -l <"$dir/pch/without")
  ((without == 0)) || echo "test.sh: $without units compiled again without the precompiled header ($dir/pch/without)"
}

configure "$build" -DTF_SANITIZE=ON -DTF_FUZZ=ON -DTF_TESTS=ON -DTF_TEST_O0=ON -DTF_BENCH=ON
if [ -z "$configure_only" ]; then
  stage build compile "$build" -j "$jobs"
  # Most tests wait for emulated frames far more than they compute (about
  # half a core each): two a core, and the check's compilers, at the lowest
  # priority, take the time they leave.
  stage tests bash -c 'cd "$1" && ctest -j "$2" --output-on-failure --no-tests=error -LE "timed-window|x-server"' \
    _ "$build" "$((jobs * 2))"
  # Windows on X servers of their own, one a core: none needs a quiet
  # machine, and one at a time a busy one gave the longest a small share
  # of it for a quarter of an hour.
  stage "X server tests" bash -c 'cd "$1" && ctest -j "$2" --output-on-failure --no-tests=error -L x-server' \
    _ "$build" "$jobs"
  # The window tables mostly wait for emulated frames that keep silent or
  # busy: several at once beside each other, not beside the busy rest.
  # A frame command on the interface thread ends the row there, and the
  # tables time no window with a stopwatch.
  stage "window tables" bash -c 'cd "$1" && ctest -j "$2" --output-on-failure --no-tests=error -L timed-window' \
    _ "$build" "$((jobs * 2))"
fi

# The tests that start programs on a /tmp of their own, once more from under
# /tmp, where that /tmp hides the real one: a copy of the build's program
# folder and of those tests, which start the programs beside them.
if [ -z "$configure_only" ]; then
  rerun_from_tmp() {
    mkdir -m 0700 -- "$tmpbuild" "$tmpbuild/tests"
    cp -a -- "$build/bin" "$tmpbuild/bin"
    cp -a -- "$build/tests/platform_instance_tests" "$build/tests/platform_instance_holder" \
      "$build/tests/configurator_program_tests" "$build/tests/panel_app_window_test" "$tmpbuild/tests/"
    QT_QPA_PLATFORM=offscreen "$tmpbuild/tests/platform_instance_tests" --gtest_filter='OtherAccounts.*:SingleInstance.*'
    QT_QPA_PLATFORM=offscreen "$tmpbuild/tests/configurator_program_tests" --gtest_filter='KorvaneProcess.*'
    QT_QPA_PLATFORM=offscreen "$tmpbuild/tests/panel_app_window_test" --gtest_filter='BrelvikStart.*'
  }
  stage "tests from under /tmp" rerun_from_tmp
fi

# The Sensors Performance frame thread and the device worker under
# ThreadSanitizer: a small separate build of just their tests.
configure "$tsan" -DTF_TSAN=ON -DTF_TESTS=ON -DTF_TEST_O0=ON -DTF_BENCH=OFF
if [ -z "$configure_only" ]; then
  thread_sanitizer() {
    compile "$tsan" -j "$jobs" --target panel_sensor_view_thread_test platform_ui_tests
    QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/scripts/tsan.supp" \
      "$tsan/tests/panel_sensor_view_thread_test"
    QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/scripts/tsan.supp" \
      "$tsan/tests/platform_ui_tests" --gtest_filter='DeviceWorker.*'
  }
  stage ThreadSanitizer thread_sanitizer
  stage "waiting for the compile check" finish_check
  # This shell's and its children's (the second line of times), and the
  # compile check's from its own line.
  times >"$private/times"
  check_cpu=$(sed -n 's/^test\.sh: stage compile check: .* s wall, \([0-9]*\)+\([0-9]*\) s CPU$/\1 \2/p' "$check_log")
  awk -v wall="$SECONDS" -v check="${check_cpu:-0 0}" 'function s(t) { split(t, a, "m"); return a[1] * 60 + a[2] }
    NR == 2 { split(check, c, " ")
      printf "test.sh: the whole run: %d s wall, %d+%d s CPU\n", wall, s($1) + c[1], s($2) + c[2] }' "$private/times"
fi
