# Fails when an include runs the wrong way between the program's layers:
#   platform            includes nothing of the programs
#   MailStoreRights     includes nothing of ravenhold
#   ravenhold/common    includes nothing of ravenhold but common
#   ravenhold/ui, log, localisation   nothing of certificates, startup, messages, backup, schedule or
#                                     the program object
#   ravenhold/certificates            nothing of startup, messages, backup, schedule or the program object
#   ravenhold/startup   nothing of messages, backup or schedule
#   ravenhold/messages  nothing of backup or schedule
#   ravenhold/help, update   nothing of startup, messages, backup or schedule (the main window opens them)
#   ravenhold/backup    (outside mainwindow) nothing of backup/mainwindow
#   ravenhold/schedule  nothing of backup/mainwindow (the main window opens the scheduler window)
# Only ravenhold/program.cpp and the entry point put the window and the rest together.
#
#   cmake -DROOT=<source tree> [-DEXPECT=N] -P CheckIncludes.cmake
# With EXPECT, succeeds when exactly N wrong-way includes are found (the check's own test).
if(NOT ROOT)
  message(FATAL_ERROR "CheckIncludes: ROOT not set")
endif()

# Pairs of (folder prefix of the including file, regex of includes it may not use).
set(rules
  "platform/" "^(ravenhold|MailStoreRights)/"
  "MailStoreRights/" "^ravenhold/"
  "ravenhold/common/" "^ravenhold/(ui|log|localisation|certificates|startup|messages|backup|schedule|help|update|program)"
  "ravenhold/ui/" "^ravenhold/(certificates|startup|messages|backup|schedule|help|update|program)"
  "ravenhold/log/" "^ravenhold/(certificates|startup|messages|backup|schedule|help|update|program)"
  "ravenhold/localisation/" "^ravenhold/(certificates|startup|messages|backup|schedule|help|update|program)"
  "ravenhold/certificates/" "^ravenhold/(startup|messages|backup|schedule|help|update|program)"
  "ravenhold/startup/" "^ravenhold/(messages|backup|schedule|help|update)/"
  "ravenhold/messages/" "^ravenhold/(backup|schedule|help|update)/"
  "ravenhold/help/" "^ravenhold/(startup|messages|backup|schedule)/"
  "ravenhold/update/" "^ravenhold/(startup|messages|backup|schedule)/"
  "ravenhold/backup/" "^ravenhold/backup/mainwindow/"
  "ravenhold/schedule/" "^ravenhold/backup/mainwindow/")

file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/platform/*.h ${ROOT}/platform/*.cpp ${ROOT}/MailStoreRights/*.h
     ${ROOT}/MailStoreRights/*.cpp ${ROOT}/ravenhold/*.h ${ROOT}/ravenhold/*.cpp)
set(wrong 0)
foreach(file ${files})
  file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  list(LENGTH rules n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET rules ${i} prefix)
    list(GET rules ${j} forbidden)
    string(FIND "${file}" "${prefix}" at)
    if(NOT at EQUAL 0)
      continue()
    endif()
    # The window's own folder is above the run: it may use everything.
    if(prefix STREQUAL "ravenhold/backup/" AND file MATCHES "^ravenhold/backup/mainwindow/")
      continue()
    endif()
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
      if(included MATCHES "${forbidden}")
        message("${file}: includes ${included}, which lies above it")
        math(EXPR wrong "${wrong} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(DEFINED EXPECT)
  if(NOT wrong EQUAL EXPECT)
    message(FATAL_ERROR "CheckIncludes: ${wrong} wrong-way include(s) found, ${EXPECT} planted")
  endif()
  message("CheckIncludes: all ${wrong} planted wrong-way includes found")
elseif(wrong GREATER 0)
  message(FATAL_ERROR "CheckIncludes: ${wrong} include(s) run the wrong way")
else()
  message("CheckIncludes: every include runs one way")
endif()
