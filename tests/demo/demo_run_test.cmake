# cmake -DPROVISION=<provision-machine> -DWORK_DIR=... -P this file
# Provisions the demo machine, runs "Ravenhold.exe /Silent skipvorn" on it as the demo script does, and
# checks what the demo shows: every step's output in the target, the mailboxes exported but the one
# that is missing on purpose, the certificates with the retry that leaves out the locked key, and
# exit code 1 for the two error lines that the demo is built to show.

include(${CMAKE_CURRENT_LIST_DIR}/../support/script_test.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(machine ${WORK_DIR}/machine)
provision_demo(${machine})

execute_process(COMMAND ${CMAKE_COMMAND} -E env RAVENHOLD_MACHINE=${machine}
                        "${machine}/drive_c/Program Files/Tarnwick/Ravenhold/Ravenhold.exe" /Silent skipvorn
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
expect("the demo run ended with ${rc}, not 1:\n${out}${err}" rc EQUAL 1)

set(target ${machine}/drive_d/KovraBackup)
foreach(file KovraReg.reg HalvexTSP.reg Routing.rul KovraDBBackUp.sql ReportDBBackUp.sql SubscriberInfo.mdb
             ExMerge.log certBackup MDBCertificate.MDB BackedUpVersionInfo.txt)
  expect("the demo backup has no ${file}" EXISTS ${target}/${file})
endforeach()
foreach(mailbox jsmith mjones pwilliams abrown kmueller obrien)
  file(GLOB mboxes ${target}/Messages/*${mailbox}*/*.mbox)
  expect("the mailbox ${mailbox} was not exported" mboxes)
endforeach()

file(GLOB logs ${target}/logs/*.TXT)
list(LENGTH logs count)
expect("the demo run wrote ${count} logs, not one" count EQUAL 1)
file(READ ${logs} log)
foreach(line " 6 mailboxes backed up successfully"
             "(error)  1 mailboxes not backed up properly."
             "(error) one or more certificates were marked as non exportable"
             "=== Export Certificate Data 2 of 2 ==="
             "Certificate file copied to: D:\\KovraBackup\\MDBCertificate.MDB"
             "Finished disaster reocovery backup at:")
  string(FIND "${log}" "${line}" at)
  expect("the demo log lacks \"${line}\":\n${log}" NOT at EQUAL -1)
endforeach()
string(REGEX MATCHALL "\\(error\\)" errors "${log}")
list(LENGTH errors count)
expect("the demo log has ${count} error lines, not the two it is built to show:\n${log}" count EQUAL 2)
