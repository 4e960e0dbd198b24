# cmake -DPROVISION=<provision-machine> -DWORK_DIR=... -P this file
# The demo machine backed up as the scheduled task that the scheduler window makes runs it:
# "Ravenhold.exe /Silent", without "skipvorn". The demo host's directory connector is Active Directory
# but it has no domain controller, so the mail-store rights check fails: the run backs up no message,
# names the stores in two error lines of its log and in an error event, ends with exit code 1 (as the
# demo's locked certificate key alone would have it too), and leaves the message option saved for the
# night the domain controller answers again.

include(${CMAKE_CURRENT_LIST_DIR}/../support/script_test.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(machine ${WORK_DIR}/machine)
provision_demo(${machine})

execute_process(COMMAND ${CMAKE_COMMAND} -E env RAVENHOLD_MACHINE=${machine}
                        "${machine}/drive_c/Program Files/Tarnwick/Ravenhold/Ravenhold.exe" /Silent
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
expect("the run without skipvorn ended with ${rc}, not 1:\n${out}${err}" rc EQUAL 1)

set(target ${machine}/drive_d/KovraBackup)
expect("the run exported mailboxes although the rights check failed" NOT EXISTS ${target}/Messages)
expect("the run made no registry export: it backed up nothing at all" EXISTS ${target}/KovraReg.reg)

file(GLOB logs ${target}/logs/*.TXT)
file(READ ${logs} log)
foreach(line "Backing up in silent mode"
             "(error) The account Pelx is running under does not have 'Send as' and 'Recieve as' rights"
             "\"CN=Mailbox Store (SRV1),"
             "\"CN=Mailbox Store (SRV2),"
             "    Backup of the message store will fail with this account"
             "Finished disaster reocovery backup at:")
  string(FIND "${log}" "${line}" at)
  expect("the log lacks \"${line}\":\n${log}" NOT at EQUAL -1)
endforeach()

file(STRINGS ${machine}/eventlog/Application.log errors REGEX "\"type\":\"error\".*'Send as' and 'Recieve as'")
list(LENGTH errors count)
expect("the event log has ${count} error entries for the rights check, not one" count EQUAL 1)

file(READ ${machine}/registry/HKEY_LOCAL_MACHINE.reg hive)
string(FIND "${hive}" "\"IncludeMessages\"=dword:00000001" at)
expect("the run saved the message option cleared" NOT at EQUAL -1)
