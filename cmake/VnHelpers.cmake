# Build helpers shared by every folder.

# vn_glob_sources(<out-var> <dir>...): the .cpp files of the given folders. Folders grow a
# file per topic; globbing keeps the lists from becoming merge hot spots.
function(vn_glob_sources out)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND result ${found})
  endforeach()
  list(SORT result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# vn_add_test_program(<name> SOURCES ... LIBS ...): one GoogleTest program per area,
# registered with CTest test by test.
function(vn_add_test_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Shared test helpers are included by path from the repository root ("tests/common/...").
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  if(VN_SANITIZE)
    # The sanitizers check the tests' own code as well unoptimised, and it compiles in half
    # the time; the code under test keeps the build's optimisation.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    # Each property holds one value: list separators do not survive test discovery.
    PROPERTIES ENVIRONMENT "VN_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "VN_BINARY_DIR=set:${CMAKE_BINARY_DIR}")
endfunction()

# vn_add_fuzz_target(<name> SOURCES ... LIBS ...): a libFuzzer target. With VN_FUZZ (clang,
# everything instrumented) it is a real fuzzer; otherwise it is linked to a replay driver and
# CTest replays fuzz/corpus/<name>/ through it, so every corpus entry is checked under the
# sanitizers.
function(vn_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(VN_FUZZ)
    add_executable(fuzz_${name} ${ARG_SOURCES})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(fuzz_${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  endif()
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
  if(VN_TESTS AND NOT VN_FUZZ)
    add_test(NAME fuzz_replay_${name}
      COMMAND fuzz_${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  endif()
endfunction()
include(VnStringTables)
