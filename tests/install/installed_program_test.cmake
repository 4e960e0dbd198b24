# cmake -DBUILD_DIR=... -DWORK_DIR=... -DBIN_DIR=bin -DPROGRAM_DIR=lib/ravenhold -P this file
# Installs the build into WORK_DIR/prefix, checks what a packager gets, and runs a silent backup
# with the installed program on a machine folder written as README describes it.

include(${CMAKE_CURRENT_LIST_DIR}/../support/script_test.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR ${CMAKE_COMMAND} --install ${BUILD_DIR}
                        --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET)
expect("cmake --install failed (${rc})" rc EQUAL 0)

# The program folder with everything that ships beside the program, and the link on PATH.
foreach(file Ravenhold.exe vorn.exe Ravenhold_ENU.dll Ravenhold_DEU.dll Ravenhold_FRA.dll Pelx_ENU.chm Pelx_DEU.chm
             regedit open-windows-path record-regsvr32 task-runner exmerge.exe exmerge.ini EmptyDB.mdb)
  expect("${PROGRAM_DIR}/${file} is not installed" EXISTS ${prefix}/${PROGRAM_DIR}/${file})
endforeach()
set(link ${prefix}/${BIN_DIR}/ravenhold)
expect("${BIN_DIR}/ravenhold is not a link" IS_SYMLINK ${link})
file(READ_SYMLINK ${link} target)
expect("${BIN_DIR}/ravenhold links to the absolute path ${target}" NOT IS_ABSOLUTE ${target})
file(REAL_PATH ${link} resolved)
file(REAL_PATH ${prefix}/${PROGRAM_DIR}/Ravenhold.exe program)
expect("${BIN_DIR}/ravenhold leads to ${resolved}, not to the program" "${resolved}" STREQUAL "${program}")

# A machine folder by hand: machine.ini, drives C and D, the hive with a running Kovra 4.0 host and
# the saved backup target. No [programs] section.
set(machine ${WORK_DIR}/machine)
file(MAKE_DIRECTORY ${machine}/drive_c ${machine}/drive_d/Backup)
file(WRITE ${machine}/machine.ini
     "[drives]\nC=drive_c\nD=drive_d\n[clock]\nfixed=2008-12-03 15:45:07\n[eventlog]\nsyslog=no\n"
     "[host]\nstate=running\n")
file(WRITE ${machine}/registry/HKEY_LOCAL_MACHINE.reg
     "Windows Registry Editor Version 5.00\n\n"
     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\n\"Version Number\"=dword:00040000\n"
     "\"Build Number\"=dword:00040123\n\n"
     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\\DisasterRecovery\\Settings]\n"
     "\"BackupTargetPath\"=\"D:\\\\Backup\\\\\"\n\n"
     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvex Systems, Inc.\\Halvex TSP]\n\"Lines\"=dword:00000010\n\n")

execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                        RAVENHOLD_MACHINE=${machine} ${link} /Silent
                WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc ERROR_VARIABLE errors)
# 1: the hand-made host has none of its files, so the copy steps log errors; the run ends.
expect("ravenhold /Silent ended with ${rc}: ${errors}" rc EQUAL 1)
foreach(file KovraReg.reg HalvexTSP.reg)
  set(export ${machine}/drive_d/Backup/${file})
  expect("the silent run left no ${file}" EXISTS ${export})
  file(READ ${export} start LIMIT 2 HEX)
  expect("${file} is not the registry editor's UTF-16 export" "${start}" STREQUAL "fffe")
endforeach()
