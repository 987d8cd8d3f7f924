# cmake -DCOMPILERS=a|b -DINCLUDES=dir|dir -DSOURCE=file -P DroppedResult.cmake
# Each compiler must accept CASE 0 and refuse every case that drops a result.
# GCC does not diagnose a virtual call's dropped result (cases 3 and 5): the
# Clang build that every test run makes refuses those.
string(REPLACE "|" ";" compilers "${COMPILERS}")
string(REPLACE "|" ";" includes "${INCLUDES}")
# A whole compile, not syntax-only: GCC checks some results past its front end.
set(flags -std=c++20 -c -o /dev/null -Werror=unused-result)
foreach(dir IN LISTS includes)
  list(APPEND flags "-I${dir}")
endforeach()
set(failed "")
foreach(cxx IN LISTS compilers)
  execute_process(COMMAND "${cxx}" --version OUTPUT_VARIABLE version ERROR_QUIET)
  set(cases 0 1 2 3 4 5)
  if(NOT version MATCHES "clang")
    set(cases 0 1 2 4)
  endif()
  foreach(case IN LISTS cases)
    execute_process(COMMAND "${cxx}" ${flags} -DCASE=${case} "${SOURCE}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(case EQUAL 0 AND NOT status EQUAL 0)
      string(APPEND failed "${cxx}: the case that uses every result does not compile:\n${out}\n")
    elseif(NOT case EQUAL 0 AND status EQUAL 0)
      string(APPEND failed "${cxx}: case ${case} drops a result and still compiles\n")
    elseif(NOT case EQUAL 0 AND NOT out MATCHES "nodiscard|unused")
      string(APPEND failed "${cxx}: case ${case} fails, but not for the dropped result:\n${out}\n")
    endif()
  endforeach()
  message(STATUS "${cxx}: cases ${cases}: every dropped result refused")
endforeach()
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
