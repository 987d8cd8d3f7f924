#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, so the fuzz targets are real libFuzzer
# programs) and runs every test, fuzz targets briefly included.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
build=${TF_TEST_BUILD:-$here/build-test}
jobs=${TF_JOBS:-$(nproc)}
cmake -S "$here" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
  -DTF_SANITIZE=ON -DTF_FUZZ=ON -DTF_TESTS=ON -DTF_BENCH=ON
cmake --build "$build" -j "$jobs"
cd "$build"
ctest -j "$jobs" --output-on-failure --no-tests=error

# The tests that start programs on a /tmp of their own once more from a
# build under /tmp, where that /tmp hides the real one: only their targets
# (the compiler cache, when there is one, makes it quick).
tmpbuild=${TF_TMP_BUILD:-/tmp/touchframe-ci-build}
# A build there from another checkout is made anew.
if [ -f "$tmpbuild/CMakeCache.txt" ] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$here" "$tmpbuild/CMakeCache.txt"; then
  rm -rf "$tmpbuild"
fi
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$tmpbuild" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
  -DTF_SANITIZE=ON -DTF_TESTS=ON -DTF_BENCH=OFF "${launcher[@]}"
cmake --build "$tmpbuild" -j "$jobs" --target platform_instance_tests configurator_program_tests panel_app_window_test
QT_QPA_PLATFORM=offscreen "$tmpbuild/tests/platform_instance_tests" --gtest_filter='OtherAccounts.*:SingleInstance.*'
QT_QPA_PLATFORM=offscreen "$tmpbuild/tests/configurator_program_tests" --gtest_filter='KorvaneProcess.*'
QT_QPA_PLATFORM=offscreen "$tmpbuild/tests/panel_app_window_test" --gtest_filter='BrelvikStart.*'

# The Sensors Performance frame thread and the device worker under
# ThreadSanitizer: a small separate build of just their tests.
tsan=${TF_TSAN_BUILD:-$here/build-tsan}
cmake -S "$here" -B "$tsan" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
  -DTF_TSAN=ON -DTF_TESTS=ON -DTF_BENCH=OFF
cmake --build "$tsan" -j "$jobs" --target panel_sensor_view_thread_test platform_ui_tests
QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/scripts/tsan.supp" \
  "$tsan/tests/panel_sensor_view_thread_test"
QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/scripts/tsan.supp" \
  "$tsan/tests/platform_ui_tests" --gtest_filter='DeviceWorker.*'

