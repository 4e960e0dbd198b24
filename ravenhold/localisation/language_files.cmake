# The language files that ship beside the program, built from their .rc sources into the program
# folder: Ravenhold_DEU.dll (German) and Ravenhold_FRA.dll (French). Included by the program's build;
# target ravenhold_language_files.
include(${PROJECT_SOURCE_DIR}/cmake/ResourceDll.cmake)
if(NOT TARGET ravenhold_language_files)
  rh_add_resource_dll(ravenhold_language_file_deu RC_FILE ${CMAKE_CURRENT_LIST_DIR}/Ravenhold_DEU.rc
                      OUTPUT ${RH_PROGRAM_DIR}/Ravenhold_DEU.dll)
  rh_add_resource_dll(ravenhold_language_file_fra RC_FILE ${CMAKE_CURRENT_LIST_DIR}/Ravenhold_FRA.rc
                      OUTPUT ${RH_PROGRAM_DIR}/Ravenhold_FRA.dll)
  add_custom_target(ravenhold_language_files ALL)
  add_dependencies(ravenhold_language_files ravenhold_language_file_deu ravenhold_language_file_fra)
  rh_ship_files_in_program_folder(ravenhold_language_files
                                  FILES ${RH_PROGRAM_DIR}/Ravenhold_DEU.dll ${RH_PROGRAM_DIR}/Ravenhold_FRA.dll)
endif()
