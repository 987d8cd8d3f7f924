# Shared helpers for tests, benchmarks and fuzz targets.

include(GoogleTest)
find_package(GTest REQUIRED)

# The environment of test programs on a real (Xvfb) X server. Nothing here
# draws with OpenGL, so Qt's xcb platform is kept from loading GLX: under
# Xvfb that is Mesa's software GLX, whose allocations outlive the process.
set(TF_XVFB_TEST_ENV "QT_QPA_PLATFORM=xcb;QT_XCB_GL_INTEGRATION=none")

# tf_add_gtest(<name> SOURCES ... [LIBS ...] [XVFB [SCREENS WxH ...] [XVFB_ARGS "..."]] [TIMEOUT s]
#              [ENV VAR=value ...] [TIMED_WINDOW])
# One GoogleTest program; each test case becomes a ctest entry. Tests run
# with the offscreen Qt platform unless XVFB asks for a real X server.
# XVFB_ARGS replaces the server arguments (e.g. several screens joined by
# +xinerama) and runs the program through scripts/xvfb-free.sh, where the
# server picks its own free display (-displayfd), so nothing collides with
# other X servers on the machine. XEPHYR_ARGS runs it on a Xephyr nested in
# an Xvfb instead (scripts/xephyr-free.sh), for screens side by side
# (-origin), which Xvfb cannot place.
function(tf_add_gtest name)
  cmake_parse_arguments(T "XVFB;TIMED_WINDOW" "TIMEOUT;XVFB_ARGS;XEPHYR_ARGS" "SOURCES;LIBS;SCREENS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # A test's own code is mostly assertions, which the optimiser spends most of
  # a build's time on (several times the rest under the sanitizers); the code
  # under test keeps the build's level.
  if(TF_TEST_O0)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # A bound for a hang, not for a busy machine: beside two busy loops per
  # core a test of 12 s took 104.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(env "QT_QPA_PLATFORM=offscreen;TF_BIN_DIR=${TF_BIN_DIR};TF_SOURCE_DIR=${CMAKE_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  list(APPEND env ${T_ENV})
  if(T_XVFB)
    # One X server for the whole program; the tests inside run in order.
    # SCREENS runs the program once per screen size (name_<size>).
    if(NOT T_SCREENS)
      set(T_SCREENS 1920x1080)
      set(suffix OFF)
    else()
      set(suffix ON)
    endif()
    foreach(screen IN LISTS T_SCREENS)
      set(test ${name})
      if(suffix)
        set(test ${name}_${screen})
      endif()
      if(T_XEPHYR_ARGS)
        add_test(NAME ${test}
          COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/xephyr-free.sh "${T_XEPHYR_ARGS}" $<TARGET_FILE:${name}>)
      elseif(T_XVFB_ARGS)
        add_test(NAME ${test}
          COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/xvfb-free.sh "${T_XVFB_ARGS}" $<TARGET_FILE:${name}>)
      else()
        add_test(NAME ${test}
          COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/xvfb-free.sh "-screen 0 ${screen}x24" $<TARGET_FILE:${name}>)
      endif()
      # Each program has an X server of its own on a display the server
      # picked, so several run at once (label x-server: a stage of its own
      # in scripts/test.sh).
      set_tests_properties(${test} PROPERTIES
        ENVIRONMENT "TF_BIN_DIR=${TF_BIN_DIR};TF_SOURCE_DIR=${CMAKE_SOURCE_DIR};${TF_XVFB_TEST_ENV};${T_ENV}"
        TIMEOUT ${T_TIMEOUT} LABELS x-server)
    endforeach()
  else()
    # Discovered tests lose all but the first ENVIRONMENT entry, so the
    # environment is set by running each test program through `cmake -E env`.
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${env})
    # TIMED_WINDOW: tests that time the window and mostly wait for the
    # frame; scripts/test.sh runs them in a pass of their own, many at once
    # beside each other but not beside the busy rest.
    set(labels "")
    if(T_TIMED_WINDOW)
      set(labels timed-window)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
      PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}")
  endif()
endfunction()

# tf_add_benchmark(<name> SOURCES ... [LIBS ...])
function(tf_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  # The test build only compiles the benchmarks; their figures come from an
  # optimised build.
  if(TF_TEST_O0)
    target_compile_options(${name} PRIVATE -O0)
  endif()
endfunction()

# tf_add_fuzzer(<name> SOURCES ... [LIBS ...] [CORPUS dir] [OPTIONS -flag=value ...])
# With clang and TF_FUZZ a libFuzzer program that ctest runs for a few
# seconds; otherwise a replay program that runs the corpus and a fixed
# number of seeded random inputs, so every build exercises the target.
function(tf_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS;OPTIONS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(corpus_args)
  if(F_CORPUS)
    set(corpus_args ${F_CORPUS})
  endif()
  if(TF_FUZZ)
    set_property(GLOBAL APPEND PROPERTY TF_FUZZ_TARGETS ${name})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # New inputs go to a folder of the build, never into the seed corpus.
    set(work ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
    file(MAKE_DIRECTORY ${work})
    add_test(NAME fuzz.${name}
      COMMAND $<TARGET_FILE:${name}> -max_total_time=${TF_FUZZ_SECONDS} -rss_limit_mb=2048 ${F_OPTIONS} ${work} ${corpus_args})
  else()
    # One object serves every target: it needs nothing of theirs.
    if(NOT TARGET tf_fuzz_replay_main)
      add_library(tf_fuzz_replay_main OBJECT ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    endif()
    target_link_libraries(${name} PRIVATE tf_fuzz_replay_main)
    add_test(NAME fuzz.${name} COMMAND $<TARGET_FILE:${name}> ${corpus_args})
  endif()
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 120
    ENVIRONMENT "TF_BIN_DIR=${TF_BIN_DIR};ASAN_OPTIONS=detect_leaks=1")
endfunction()
set(TF_FUZZ_SECONDS 10 CACHE STRING "Seconds each fuzz target runs under ctest")
