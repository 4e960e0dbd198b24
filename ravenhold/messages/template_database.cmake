# "EmptyDB.mdb", the template of the subscriber database, ships beside the program: a SQLite file
# made from EmptyDB.sql into the program folder. Included by the program's build; target
# ravenhold_template_database.
find_program(RH_SQLITE3 sqlite3 REQUIRED)
if(NOT TARGET ravenhold_template_database)
  add_custom_command(OUTPUT ${RH_PROGRAM_DIR}/EmptyDB.mdb
                     COMMAND ${CMAKE_COMMAND} -E rm -f ${RH_PROGRAM_DIR}/EmptyDB.mdb
                     COMMAND ${RH_SQLITE3} ${RH_PROGRAM_DIR}/EmptyDB.mdb ".read ${CMAKE_CURRENT_LIST_DIR}/EmptyDB.sql"
                     DEPENDS ${CMAKE_CURRENT_LIST_DIR}/EmptyDB.sql
                     VERBATIM)
  add_custom_target(ravenhold_template_database ALL DEPENDS ${RH_PROGRAM_DIR}/EmptyDB.mdb)
  rh_ship_files_in_program_folder(ravenhold_template_database FILES ${RH_PROGRAM_DIR}/EmptyDB.mdb)
endif()
