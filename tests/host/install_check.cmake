# Installs the build into a fresh prefix and runs the installed program from another folder:
# it must find its own libraries in PREFIX/lib through its run path alone.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

execute_process(COMMAND readelf -d "${PREFIX}/bin/nurvex" OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "\\[\\$ORIGIN/\\.\\./lib\\]")
  message(FATAL_ERROR "the installed program's run path is not $ORIGIN/../lib:\n${dynamic}")
endif()

file(WRITE "${PREFIX}/sample.py" "def greet(name):\n    return name\n")
execute_process(COMMAND "${PREFIX}/bin/nurvex" chunk sample.py
  WORKING_DIRECTORY "${PREFIX}" RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(result OR NOT output MATCHES "\"name\": \"greet\"")
  message(FATAL_ERROR "the installed nurvex did not run (${result}):\n${output}${errors}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
