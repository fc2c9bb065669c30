# Runs scripts/install-deps as root on a stand-in system whose apt-get installs packages that switch the
# BLAS links or leave them: a switch is said in a line that names the link, the choices before and after and
# how to choose again, and nothing is said about a link left as it was.
include(${CMAKE_CURRENT_LIST_DIR}/InstallDepsSystem.cmake)
set(bin ${SCRATCH}/bin)
set(links ${SCRATCH}/links)
install_deps_system(${bin} 0)
# update-alternatives answers what the links are; apt-get's install sets them to what the case installs.
install_deps_tool(${bin} update-alternatives "[ \"$1\" = --get-selections ] && cat ${links}")
install_deps_tool(${bin} apt-get "[ \"$1\" = install ] && cat ${links}.installed > ${links}; exit 0")

set(dir /usr/lib/x86_64-linux-gnu)
set(openmp "libblas.so.3-x86_64-linux-gnu auto ${dir}/openblas-openmp/libblas.so.3
liblapack.so.3-x86_64-linux-gnu auto ${dir}/openblas-openmp/liblapack.so.3
")
set(pthreads_blas "libblas.so.3-x86_64-linux-gnu auto ${dir}/openblas-pthread/libblas.so.3
liblapack.so.3-x86_64-linux-gnu auto ${dir}/openblas-openmp/liblapack.so.3
")
set(switch_said "switched libblas.so.3-x86_64-linux-gnu from ${dir}/openblas-openmp/libblas.so.3 to \
${dir}/openblas-pthread/libblas.so.3; update-alternatives --config libblas.so.3-x86_64-linux-gnu, as root, \
chooses again")

foreach(case IN ITEMS switched kept)
  file(WRITE ${links} "${openmp}")
  if(case STREQUAL switched)
    file(WRITE ${links}.installed "${pthreads_blas}")
  else()
    file(WRITE ${links}.installed "${openmp}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=${bin} ${SOURCE}/scripts/install-deps
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${case}: status ${status}\n${output}${errors}")
  endif()
  string(STRIP "${errors}" said)
  if(case STREQUAL switched)
    string(FIND "${said}" "${switch_said}" found)
    if(found EQUAL -1 OR said MATCHES "\n|liblapack")
      message(FATAL_ERROR "${case}: not one line that says \"${switch_said}\":\n${errors}")
    endif()
  elseif(NOT said STREQUAL "")
    message(FATAL_ERROR "${case}: a link left as it was is spoken of:\n${errors}")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
