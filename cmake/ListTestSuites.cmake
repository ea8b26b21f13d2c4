# Run after a GoogleTest executable is linked: writes one CTest test per suite of it (the part of a
# test's name before its last dot), each running that suite's tests in one process.
#   -D EXE=<executable> -D PREFIX=<test name prefix> -D OUT=<file to write> -D WORKDIR=<directory>
execute_process(COMMAND "${EXE}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}):\n${listing}${listing_errors}")
endif()
# Brackets (in a parameter's printed value) would keep CMake from splitting the list at them.
string(REGEX REPLACE "[][;]" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(tests "")
foreach(line IN LISTS lines)
  # Suites stand at the line start and end with a dot, before any "# TypeParam = ..." comment.
  if(line MATCHES "^([^ #]+)\\.( *#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND tests "add_test([=[${PREFIX}/${suite}]=] [=[${EXE}]=] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[${PREFIX}/${suite}]=] PROPERTIES WORKING_DIRECTORY [=[${WORKDIR}]=]"
      " ENVIRONMENT \"\${ZARNIK_SUITE_ENVIRONMENT}\")\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${tests}")
