# Configures the project in a scratch folder as a machine without the test frameworks would (the
# application's packages only), without choosing the tests or benchmarks: configuring must succeed
# and leave both out.
file(REMOVE_RECURSE ${SCRATCH})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${SCRATCH} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring without the test frameworks failed: ${status}\n${output}\n${errors}")
endif()
foreach(part IN ITEMS TESTS BENCH)
  file(STRINGS ${SCRATCH}/CMakeCache.txt chosen REGEX "^QUORVEL_BUILD_${part}:BOOL=")
  if(NOT chosen STREQUAL "QUORVEL_BUILD_${part}:BOOL=OFF")
    message(FATAL_ERROR "without its framework, ${chosen}")
  endif()
endforeach()
# Said, in a line that names what to install.
foreach(framework IN ITEMS "GoogleTest" "Google Benchmark")
  string(FIND "${errors}" "${framework} is not installed" said)
  if(said EQUAL -1)
    message(FATAL_ERROR "nothing says that ${framework} is missing:\n${errors}")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
