# The program folder: the executables under the file names the system uses (Ravenhold.exe,
# vorn.exe), the language files, and the project's stand-ins for the outside programs that
# Ravenhold starts by bare name (the registry editor, the viewers' opener, the registration
# recorder). The stand-ins ship here so that a machine needs no [programs] entry to find them: the
# process layer looks for them beside the running program (platform/process/program_resolution.cpp
# holds the table of Windows names and stand-ins).
#
# In the build it is ${RH_PROGRAM_DIR}; installed it is ${RH_INSTALL_PROGRAM_DIR} below the prefix
# (lib/ravenhold by default, as Debian keeps a package's private programs), with a `ravenhold` link
# in the bin folder for users on PATH. Target `program_folder` builds all of it.
#
#   rh_ship_in_program_folder(<target>...)   builds executables into the program folder and installs them
#   rh_ship_files_in_program_folder(<target> FILES <file>...)
#                                            installs files that <target> makes in the program folder

include(GNUInstallDirs)

set(RH_PROGRAM_DIR ${CMAKE_BINARY_DIR}/program)
set(RH_INSTALL_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/ravenhold
    CACHE STRING "Folder of the installed program and what ships beside it, relative to the prefix")
file(MAKE_DIRECTORY ${RH_PROGRAM_DIR})

add_custom_target(program_folder ALL)

function(rh_ship_in_program_folder)
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RH_PROGRAM_DIR})
    install(TARGETS ${target} RUNTIME DESTINATION ${RH_INSTALL_PROGRAM_DIR})
    add_dependencies(program_folder ${target})
  endforeach()
endfunction()

function(rh_ship_files_in_program_folder target)
  cmake_parse_arguments(ARG "" "" "FILES" ${ARGN})
  install(FILES ${ARG_FILES} DESTINATION ${RH_INSTALL_PROGRAM_DIR})
  add_dependencies(program_folder ${target})
endfunction()

# bin/ravenhold -> the installed Ravenhold.exe, as a relative link so that the installed tree may
# be moved as a whole (DESTDIR staging included).
file(RELATIVE_PATH rh_program_link /${CMAKE_INSTALL_BINDIR} /${RH_INSTALL_PROGRAM_DIR}/Ravenhold.exe)
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${bin}\")
  message(STATUS \"Installing: \${bin}/ravenhold -> ${rh_program_link}\")
  file(CREATE_LINK \"${rh_program_link}\" \"\${bin}/ravenhold\" SYMBOLIC)
")
