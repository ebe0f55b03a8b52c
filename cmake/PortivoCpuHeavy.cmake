# Run by CTest (from each test program's folder, once its cases are known).
# Most tests wait on peers, sockets and timers, so scripts/test runs more of
# them at once than there are processors; a case that keeps a processor busy
# for most of its run is named in tests/cpu_heavy.txt and takes one "cpu"
# slot (a CTest resource: scripts/test gives as many as there are
# processors), so that those never crowd each other. Without a resource file
# (a plain ctest) the slots are not counted.
# CTest reads this without the project's policies: if(IN_LIST) needs its own
# (kept by the function).
cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW)

function(portivo_cpu_heavy list)
  file(STRINGS "${list}" heavy REGEX "^[^#]")
  foreach(test IN LISTS heavy)
    if(test IN_LIST ARGN)
      set_tests_properties("${test}" PROPERTIES RESOURCE_GROUPS cpu:1)
    endif()
  endforeach()
endfunction()

# The long cases of tests/test_costs.txt ("NAME SECONDS") get their seconds
# as COST, so that CTest starts them first even in a fresh build tree, which
# has no timings of earlier runs yet: started last, they would leave a tail
# in which one or two cases run alone on an otherwise idle machine. CTest
# keeps a COST over its own timings of earlier runs, so the list is measured
# again as the suite changes.
function(portivo_test_costs list)
  file(STRINGS "${list}" costs REGEX "^[^#]")
  foreach(line IN LISTS costs)
    string(REGEX MATCH "^([^ ]+) +([0-9.]+)$" match "${line}")
    if(match AND CMAKE_MATCH_1 IN_LIST ARGN)
      set_tests_properties("${CMAKE_MATCH_1}" PROPERTIES COST "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endfunction()
cmake_policy(POP)
