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
if(EXISTS ${PREFIX}/bin/quorvel-scripted)
  message(FATAL_ERROR "the test build is installed")
endif()
file(REMOVE_RECURSE ${PREFIX})
