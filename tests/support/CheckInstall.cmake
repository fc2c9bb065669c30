# Installs the build into a scratch prefix and checks that the program and each data file land where
# desktops and the application look for them, the data files unchanged.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed: ${status}")
endif()
foreach(pair IN ITEMS
    "share/applications/org.quorvel.Quorvel.desktop=Quorvel/org.quorvel.Quorvel.desktop"
    "share/icons/hicolor/scalable/apps/org.quorvel.Quorvel.svg=Quorvel/views/icons/quorvel.svg"
    "share/quorvel/SampleMeeting.m4a=Fixtures/SampleMeeting.m4a")
  string(REPLACE "=" ";" parts ${pair})
  list(GET parts 0 installed)
  list(GET parts 1 source)
  if(NOT EXISTS ${PREFIX}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
  file(SHA256 ${PREFIX}/${installed} installedHash)
  file(SHA256 ${SOURCE}/${source} sourceHash)
  if(NOT installedHash STREQUAL sourceHash)
    message(FATAL_ERROR "installed ${installed} differs from ${source}")
  endif()
endforeach()
# The program, and never its test build.
if(NOT EXISTS ${PREFIX}/bin/quorvel)
  message(FATAL_ERROR "not installed: bin/quorvel")
endif()
# The speech module, which the program loads from its library folder.
if(NOT EXISTS ${PREFIX}/${SPEECH_MODULE})
  message(FATAL_ERROR "not installed: ${SPEECH_MODULE}")
endif()
# Built and installed, it computes with the OpenMP OpenBLAS from its own folder, whichever BLAS the system's
# links choose, and searches no other folder first (an empty or relative entry would be the current folder).
foreach(module IN ITEMS ${BUILT_SPEECH_MODULE} ${PREFIX}/${SPEECH_MODULE})
  execute_process(COMMAND readelf -d ${module} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
  if(NOT dynamic MATCHES "Library runpath: \\[${OPENBLAS_OPENMP_DIR}\\]")
    message(FATAL_ERROR "${module} doesn't search the OpenMP OpenBLAS's folder alone:\n${dynamic}")
  endif()
  execute_process(COMMAND ldd ${module} OUTPUT_VARIABLE libraries COMMAND_ERROR_IS_FATAL ANY)
  foreach(library IN ITEMS libblas.so.3 liblapack.so.3 libopenblas.so.0)
    if(NOT libraries MATCHES "${library} => ${OPENBLAS_OPENMP_DIR}/${library} ")
      message(FATAL_ERROR "${module} loads ${library} from elsewhere:\n${libraries}")
    endif()
  endforeach()
endforeach()
if(EXISTS ${PREFIX}/bin/quorvel-scripted)
  message(FATAL_ERROR "the test build is installed")
endif()
file(REMOVE_RECURSE ${PREFIX})
