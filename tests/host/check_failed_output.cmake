# Runs PROGRAM with ARGS (separated by "|") and its standard output on /dev/full: the command must
# fail with exit status 1 and say why on standard error (the last line there; the embedding
# library's one-time start-up line may come before it).
string(REPLACE "|" ";" arguments "${ARGS}")
execute_process(
  COMMAND ${PROGRAM} ${arguments}
  OUTPUT_FILE /dev/full
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
set(expected "nurvex: cannot write to standard output: No space left on device\n")
string(LENGTH "${errors}" errors_length)
string(LENGTH "${expected}" expected_length)
set(last_line "")
if(errors_length GREATER_EQUAL expected_length)
  math(EXPR start "${errors_length} - ${expected_length}")
  string(SUBSTRING "${errors}" ${start} -1 last_line)
endif()
if(start GREATER 0)
  math(EXPR before "${start} - 1")
  string(SUBSTRING "${errors}" ${before} 1 separator)
  if(NOT separator STREQUAL "\n")
    set(last_line "")
  endif()
endif()
if(NOT status EQUAL 1 OR NOT last_line STREQUAL expected)
  message(FATAL_ERROR "nurvex ${ARGS} exited with ${status}, stderr: '${errors}'; "
                      "expected 1 and '${expected}'")
endif()
