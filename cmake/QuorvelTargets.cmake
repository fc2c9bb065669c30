# $<LINK_LIBRARY:NEEDED,lib>: links `lib` even where no symbol of it is called directly (Debian's compiler
# links with --as-needed unless it sanitizes).
set(CMAKE_LINK_LIBRARY_USING_NEEDED "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_NEEDED_SUPPORTED TRUE)

# Warnings every target of ours builds clean under.
function(quorvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()

# A library made of every source file below `dir` (less the folders and files in EXCLUDE), linked to DEPENDS
# for itself and its users, with the project root (or INCLUDE) on the include path.
function(quorvel_layer target dir)
  cmake_parse_arguments(ARG "" "INCLUDE" "EXCLUDE;DEPENDS" ${ARGN})
  if(NOT ARG_INCLUDE)
    set(ARG_INCLUDE ${CMAKE_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${dir}/${excluded}(/|$)")
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
    quorvel_warnings(${target})
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${ARG_INCLUDE})
  target_link_libraries(${target} ${scope} ${ARG_DEPENDS})
endfunction()

# Puts the on-device speech module beside `target`'s program (in this folder's build directory), where
# the application looks for it.
function(quorvel_speech_module_beside target)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/quorvel-speech.so)
  add_custom_command(OUTPUT ${copy} COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quorvel-speech> ${copy}
    DEPENDS quorvel-speech)
  add_custom_target(${target}SpeechModule DEPENDS ${copy})
  add_dependencies(${target} ${target}SpeechModule)
endfunction()
