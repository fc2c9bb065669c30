# A stand-in system for running scripts/install-deps: a folder to put first on PATH with the tools the
# script runs, `id` answering `uid`, and `dpkg-query` finding no package installed.
function(install_deps_system bin uid)
  file(REMOVE_RECURSE ${bin})
  file(MAKE_DIRECTORY ${bin})
  foreach(tool IN ITEMS bash grep awk dirname basename cat)
    find_program(tool_path ${tool} REQUIRED NO_CACHE)
    file(CREATE_LINK ${tool_path} ${bin}/${tool} SYMBOLIC)
    unset(tool_path)
  endforeach()
  install_deps_tool(${bin} id "echo ${uid}")
  install_deps_tool(${bin} dpkg-query "exit 1")
endfunction()

# A tool `name` in `bin` that runs the shell lines `body`.
function(install_deps_tool bin name body)
  file(WRITE ${bin}/${name} "#!${bin}/bash\n${body}\n")
  file(CHMOD ${bin}/${name} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()
