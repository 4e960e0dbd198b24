# The language files that ship beside the program, built from their .rc sources into the program
# folder: Ravenhold_ENU.dll (English), Ravenhold_DEU.dll (German) and Ravenhold_FRA.dll (French).
# The English script is written by the build from the program's own message table
# (english_language_source.cpp), so that its texts are the built-in ones. Included by the
# program's build; target ravenhold_language_files.
include(${PROJECT_SOURCE_DIR}/cmake/ResourceDll.cmake)
if(NOT TARGET ravenhold_language_files)
  add_executable(english_language_source ${CMAKE_CURRENT_LIST_DIR}/english_language_source.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/message_catalogue.cpp)
  target_include_directories(english_language_source PRIVATE ${PROJECT_SOURCE_DIR})
  set(rh_english_rc ${CMAKE_CURRENT_BINARY_DIR}/Ravenhold_ENU.rc)
  add_custom_command(
    OUTPUT ${rh_english_rc}
    COMMAND english_language_source ${rh_english_rc}
    DEPENDS english_language_source
    COMMENT "Writing the English language script from the message table"
    VERBATIM)
  rh_add_resource_dll(ravenhold_language_file_enu RC_FILE ${rh_english_rc}
                      OUTPUT ${RH_PROGRAM_DIR}/Ravenhold_ENU.dll)
  rh_add_resource_dll(ravenhold_language_file_deu RC_FILE ${CMAKE_CURRENT_LIST_DIR}/Ravenhold_DEU.rc
                      OUTPUT ${RH_PROGRAM_DIR}/Ravenhold_DEU.dll)
  rh_add_resource_dll(ravenhold_language_file_fra RC_FILE ${CMAKE_CURRENT_LIST_DIR}/Ravenhold_FRA.rc
                      OUTPUT ${RH_PROGRAM_DIR}/Ravenhold_FRA.dll)
  add_custom_target(ravenhold_language_files ALL)
  add_dependencies(ravenhold_language_files ravenhold_language_file_enu ravenhold_language_file_deu
                   ravenhold_language_file_fra)
  rh_ship_files_in_program_folder(
    ravenhold_language_files FILES ${RH_PROGRAM_DIR}/Ravenhold_ENU.dll ${RH_PROGRAM_DIR}/Ravenhold_DEU.dll
    ${RH_PROGRAM_DIR}/Ravenhold_FRA.dll)
endif()
