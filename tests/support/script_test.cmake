# What the tests written as CMake scripts share (include() it).

# expect(<message> <condition>...): fails the test with <message> unless if(<condition>) holds.
function(expect message)
  if(NOT (${ARGN}))
    message(FATAL_ERROR "${message}")
  endif()
endfunction()

# provision_demo(<machine>): a fresh demo machine in <machine>, made by the provisioner PROVISION.
function(provision_demo machine)
  execute_process(COMMAND ${PROVISION} ${machine} RESULT_VARIABLE rc OUTPUT_QUIET)
  expect("provision-machine failed (${rc})" rc EQUAL 0)
endfunction()
