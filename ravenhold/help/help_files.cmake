# The compiled help files that ship beside the program, Pelx_ENU.chm (English) and Pelx_DEU.chm
# (German), compiled from the HTML sources in content/<code>/ with chmcmd (Debian package fp-utils).
# Included by the program's build; target ravenhold_help_files.
find_program(RH_CHMCMD NAMES chmcmd DOC "chmcmd of fp-utils (compiles the help files)")

if(NOT TARGET ravenhold_help_files)
  if(NOT RH_CHMCMD)
    message(FATAL_ERROR "chmcmd is needed to compile the help files (Debian package fp-utils)")
  endif()
  set(rh_help_outputs)
  foreach(code ENU DEU)
    set(source_dir ${CMAKE_CURRENT_LIST_DIR}/content/${code})
    set(work_dir ${CMAKE_CURRENT_BINARY_DIR}/help_${code})
    set(rh_help_sources ${source_dir}/Pelx_${code}.hhp ${source_dir}/toc.hhc)
    foreach(topic overview contents schedule rights restore)
      list(APPEND rh_help_sources ${source_dir}/${topic}.html)
    endforeach()
    add_custom_command(
      OUTPUT ${RH_PROGRAM_DIR}/Pelx_${code}.chm
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${work_dir}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${source_dir} ${work_dir}
      COMMAND ${CMAKE_COMMAND} -E chdir ${work_dir} ${RH_CHMCMD} --no-html-scan --verbosity 0 Pelx_${code}.hhp
      COMMAND ${CMAKE_COMMAND} -E copy ${work_dir}/Pelx_${code}.chm ${RH_PROGRAM_DIR}/Pelx_${code}.chm
      DEPENDS ${rh_help_sources}
      COMMENT "Compiling help file Pelx_${code}.chm"
      VERBATIM)
    list(APPEND rh_help_outputs ${RH_PROGRAM_DIR}/Pelx_${code}.chm)
  endforeach()
  add_custom_target(ravenhold_help_files ALL DEPENDS ${rh_help_outputs})
  rh_ship_files_in_program_folder(ravenhold_help_files FILES ${rh_help_outputs})
endif()
