# The program folder: the executables under the file names the system uses (Ravenhold.exe,
# vorn.exe), the language files, and the project's stand-ins for the outside programs that
# Ravenhold starts by bare name (the registry editor, the viewers' opener, the registration
# recorder). The stand-ins ship here so that a machine needs no [programs] entry to find them: the
# process layer looks for them beside the running program (platform/process/program_resolution.cpp
# holds the table of Windows names and stand-ins).
#
# In the build it is ${RH_PROGRAM_DIR}. Target `program_folder` builds all of it.
#
#   rh_ship_in_program_folder(<target>...)   builds executables into the program folder
#   rh_ship_files_in_program_folder(<target> FILES <file>...)
#                                            files that <target> makes in the program folder

set(RH_PROGRAM_DIR ${CMAKE_BINARY_DIR}/program)
file(MAKE_DIRECTORY ${RH_PROGRAM_DIR})

add_custom_target(program_folder ALL)

function(rh_ship_in_program_folder)
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RH_PROGRAM_DIR})
    add_dependencies(program_folder ${target})
  endforeach()
endfunction()

function(rh_ship_files_in_program_folder target)
  cmake_parse_arguments(ARG "" "" "FILES" ${ARGN})
  add_dependencies(program_folder ${target})
endfunction()
