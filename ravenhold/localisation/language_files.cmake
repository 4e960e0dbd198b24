# The language files that ship beside the program, built from their .rc sources into the program
# folder: Ravenhold_DEU.dll (German). Included by the program's build; target ravenhold_language_files.
include(${PROJECT_SOURCE_DIR}/cmake/ResourceDll.cmake)
if(NOT TARGET ravenhold_language_files)
  rh_add_resource_dll(ravenhold_language_files RC_FILE ${CMAKE_CURRENT_LIST_DIR}/Ravenhold_DEU.rc
                      OUTPUT ${RH_PROGRAM_DIR}/Ravenhold_DEU.dll)
  rh_ship_files_in_program_folder(ravenhold_language_files FILES ${RH_PROGRAM_DIR}/Ravenhold_DEU.dll)
endif()
