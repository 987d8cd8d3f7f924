# Runs quennet_demo against emulated frames; checks its exit status and the
# lines a person reads first.
execute_process(COMMAND ${DEMO} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "quennet_demo exited with ${rc}\n${err}")
endif()
foreach(line
    "Quennet demo: 2 frames found \\(emulated\\)"
    "Frame 0: type 21, old generation"
    "Frame 1: type 70, new generation"
    "firmware XQ-IR12PXE03_JY_V1.05"
    "wrote right-click hold 3 s, read back 3 s"
    "progress[ 0-9.]* 1000\n  upgrade done: firmware now XQ-IR12PXE03_JY_V1.06"
    "Every frame passed every step.")
  if(NOT out MATCHES "${line}")
    message(FATAL_ERROR "quennet_demo output lacks: ${line}")
  endif()
endforeach()
