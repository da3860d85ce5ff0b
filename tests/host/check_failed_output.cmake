# Runs PROGRAM with ARGS (separated by "|") and its standard output on /dev/full: the command must
# fail with exit status 1 and say why on standard error.
string(REPLACE "|" ";" arguments "${ARGS}")
execute_process(
  COMMAND ${PROGRAM} ${arguments}
  OUTPUT_FILE /dev/full
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
set(expected "nurvex: cannot write to standard output: No space left on device\n")
if(NOT status EQUAL 1 OR NOT errors STREQUAL expected)
  message(FATAL_ERROR "nurvex ${ARGS} exited with ${status}, stderr: '${errors}'; "
                      "expected 1 and '${expected}'")
endif()
