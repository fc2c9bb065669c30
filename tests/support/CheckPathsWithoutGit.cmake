# Runs scripts/check-paths on a small tree that is no git checkout, as a source archive is: once on a
# system without git, once with git. Each must find the line that names a path outside the tree (and
# nothing in its build folder), and pass once that line is gone.
file(REMOVE_RECURSE ${SCRATCH})
set(tree ${SCRATCH}/tree)
file(MAKE_DIRECTORY ${tree}/scripts ${tree}/build ${SCRATCH}/without-git)
file(COPY ${SOURCE}/scripts/check-paths DESTINATION ${tree}/scripts)
# Spelled in pieces, so that this file names no such path itself.
set(outside "..")
string(APPEND outside "/shared")
file(WRITE ${tree}/CMakeLists.txt "add_subdirectory(src)\ninclude(${outside}/rules.cmake)\n")
file(WRITE ${tree}/README.md "The shared notes are in ${outside}.\n")
# A build folder holds paths outside the tree too (where the compilers are, for one).
file(WRITE ${tree}/build/CMakeCache.txt "RULES:FILEPATH=${outside}/rules.cmake\n")
# What the script runs, but git.
foreach(tool IN ITEMS bash grep sed dirname)
  find_program(tool_path ${tool} REQUIRED NO_CACHE)
  file(CREATE_LINK ${tool_path} ${SCRATCH}/without-git/${tool} SYMBOLIC)
  unset(tool_path)
endforeach()

function(check_paths name path expected_status expected_output)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=${path} ${tree}/scripts/check-paths
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status STREQUAL expected_status)
    message(FATAL_ERROR "${name}: status ${status}, not ${expected_status}\n${output}${errors}")
  endif()
  if(NOT errors MATCHES "${expected_output}")
    message(FATAL_ERROR "${name}: the output doesn't match \"${expected_output}\":\n${errors}")
  endif()
  if(errors MATCHES "CMakeCache|README")
    message(FATAL_ERROR "${name}: a build folder or a text file was read:\n${errors}")
  endif()
endfunction()

check_paths("without git" ${SCRATCH}/without-git 1 "CMakeLists.txt:2:include\\(\\.\\./shared/rules.cmake\\)")
check_paths("with git, outside a checkout" $ENV{PATH} 1 "CMakeLists.txt:2:include\\(\\.\\./shared/rules.cmake\\)")
file(WRITE ${tree}/CMakeLists.txt "add_subdirectory(src)\n")
check_paths("without git, nothing outside" ${SCRATCH}/without-git 0 "^$")
file(REMOVE_RECURSE ${SCRATCH})
