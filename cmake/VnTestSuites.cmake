# Run at build time (cmake -P) after a test program links: lists its tests and writes a CTest
# file that registers one test per GoogleTest suite, run as `<program> --gtest_filter=Suite.*`.
#
# A suite, not a test, is CTest's unit: starting a sanitized test program costs a few tenths of
# a second, more than most tests take, and the tests of one suite share their fixture. Suites
# still run in parallel, in their own processes, so no suite sees another's process state.
#
# A test is named "<program>:<suite>" (suite names repeat across programs).
#
# Inputs: TEST_PROGRAM, CTEST_FILE, COST_PER_TEST (a suite's CTest COST is its number of tests
# times this), TEST_ENVIRONMENT (";"-separated, passed as "|"-separated to survive the command
# line).
if(NOT TEST_PROGRAM OR NOT CTEST_FILE)
  message(FATAL_ERROR "VnTestSuites.cmake needs TEST_PROGRAM and CTEST_FILE")
endif()
string(REPLACE "|" ";" environment "${TEST_ENVIRONMENT}")
if(NOT COST_PER_TEST)
  set(COST_PER_TEST 1)
endif()

execute_process(COMMAND "${TEST_PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors TIMEOUT 120)
if(NOT result EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "${TEST_PROGRAM} --gtest_list_tests failed (${result}):\n${errors}\n${listing}")
endif()

# The listing: a suite line "Suite." (a typed or parameterised suite adds "  # TypeParam = ..."),
# then its tests indented by two spaces.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(current "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(current "${CMAKE_MATCH_1}")
    list(APPEND suites "${current}")
    set(count_${current} 0)
  elseif(current AND line MATCHES "^  [^ ]")
    math(EXPR count_${current} "${count_${current}} + 1")
  endif()
endforeach()

get_filename_component(program_name "${TEST_PROGRAM}" NAME)
set(script "# Generated from ${TEST_PROGRAM} --gtest_list_tests; do not edit.\n")
foreach(suite IN LISTS suites)
  # A costlier suite starts earlier, so that it does not end the run alone.
  math(EXPR cost "${count_${suite}} * ${COST_PER_TEST}")
  string(APPEND script
    "add_test([==[${program_name}:${suite}]==] [==[${TEST_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${program_name}:${suite}]==] PROPERTIES COST ${cost}"
    " ENVIRONMENT [==[${environment}]==])\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
