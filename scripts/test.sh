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
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
configure_only=${TF_TEST_CONFIGURE_ONLY:-}
jobs=${TF_JOBS:-$(nproc)}
# shellcheck source=scripts/folders.sh
. "$here/scripts/folders.sh"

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
# run starts, and the build of the tests that start programs on a /tmp of
# their own, which run once more from under /tmp, where that /tmp hides the
# real one.
private=$(mktemp -d /tmp/touchframe-ci.XXXXXX)
check_pid=
cleanup() {
  if [ -n "$check_pid" ]; then
    kill -TERM -- "-$check_pid" 2>/dev/null || true
    wait "$check_pid" 2>/dev/null || true
  fi
  rm -rf -- "$private"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
claim private
mkdir -m 0700 -- "$private/tmp"
export TMPDIR=$private/tmp
tmpbuild=$private/build

[ -n "$configure_only" ] || bash "$here/scripts/install-deps.sh"
build=${TF_TEST_BUILD:-$here/build-test}
tsan=${TF_TSAN_BUILD:-$here/build-tsan}
claim build
claim tsan

# Debian 13's compilers, then this machine's GCC where it is another one,
# beside the build here (a process group of its own, so that an early end of
# this run ends all of it).
check_log=$private/debian13-check.log
checks() {
  local status=0
  bash "$here/scripts/debian13-check.sh" || status=1
  if [ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" != trixie ]; then
    bash "$here/scripts/debian13-check.sh" --compile-here || status=1
  fi
  return "$status"
}
if [ -z "$configure_only" ]; then
  TF_JOBS=$jobs setsid nice -n 10 bash -c "$(declare -f checks); here=$(printf %q "$here"); checks" >"$check_log" 2>&1 </dev/null &
  check_pid=$!
elif [ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" != trixie ]; then
  # The folder of the check with this machine's GCC, and its configure.
  TF_DEBIAN13_CONFIGURE_ONLY=1 bash "$here/scripts/debian13-check.sh" --compile-here
fi

# Waits for the Debian 13 check and fails the run when it failed.
finish_check() {
  [ -n "$check_pid" ] || return 0
  local check_status=0
  wait "$check_pid" || check_status=$?
  check_pid=
  grep '^debian13-check: ' "$check_log" || true
  if ((check_status)); then
    grep -q '^debian13-check: .*error' "$check_log" || tail -n 40 "$check_log"
    echo "test.sh: the compile check with Debian 13's or this machine's GCC failed (status $check_status)" >&2
    exit 1
  fi
}

configure() { # folder, cmake arguments...
  local dir=$1
  shift
  cmake -S "$here" -B "$dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" "$@"
}

configure "$build" -DTF_SANITIZE=ON -DTF_FUZZ=ON -DTF_TESTS=ON -DTF_BENCH=ON
if [ -z "$configure_only" ]; then
  cmake --build "$build" -j "$jobs"
  # The tests run on a quiet machine: timing-sensitive windows are not
  # squeezed by the check's compilers.
  finish_check
  (cd "$build" && ctest -j "$jobs" --output-on-failure --no-tests=error -LE timed-window)
  # The window tables mostly wait for emulated frames that keep silent or
  # busy: several at once, but only beside each other, so the machine stays
  # quiet enough for their one-second stall checks. A row that fails runs
  # once more: a window that really waits for the frame fails both times.
  (cd "$build" && ctest -j "$((jobs * 2))" --output-on-failure --no-tests=error -L timed-window \
    --repeat until-pass:2)
fi

# Only the targets of those tests; the compiler cache, when there is one,
# keeps it quick (its folder names differ from run to run).
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
configure "$tmpbuild" -DTF_SANITIZE=ON -DTF_TESTS=ON -DTF_BENCH=OFF "${launcher[@]}"
if [ -z "$configure_only" ]; then
  CCACHE_BASEDIR=$private CCACHE_NOHASHDIR=1 \
    cmake --build "$tmpbuild" -j "$jobs" --target platform_instance_tests configurator_program_tests panel_app_window_test
  QT_QPA_PLATFORM=offscreen "$tmpbuild/tests/platform_instance_tests" --gtest_filter='OtherAccounts.*:SingleInstance.*'
  QT_QPA_PLATFORM=offscreen "$tmpbuild/tests/configurator_program_tests" --gtest_filter='KorvaneProcess.*'
  QT_QPA_PLATFORM=offscreen "$tmpbuild/tests/panel_app_window_test" --gtest_filter='BrelvikStart.*'
fi

# The Sensors Performance frame thread and the device worker under
# ThreadSanitizer: a small separate build of just their tests.
configure "$tsan" -DTF_TSAN=ON -DTF_TESTS=ON -DTF_BENCH=OFF
if [ -z "$configure_only" ]; then
  cmake --build "$tsan" -j "$jobs" --target panel_sensor_view_thread_test platform_ui_tests
  QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/scripts/tsan.supp" \
    "$tsan/tests/panel_sensor_view_thread_test"
  QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/scripts/tsan.supp" \
    "$tsan/tests/platform_ui_tests" --gtest_filter='DeviceWorker.*'
fi

