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

# vn_add_test_program(<name> SOURCES ... LIBS ... [COST_PER_TEST n]): one GoogleTest program
# per area, registered with CTest suite by suite (see VnTestSuites.cmake). CTest starts the
# costliest suites first; a suite costs its number of tests times COST_PER_TEST (default 1),
# which a program whose tests start other processes raises so that its suites do not end the run.
function(vn_add_test_program name)
  cmake_parse_arguments(ARG "" "COST_PER_TEST" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Shared test helpers are included by path from the repository root ("tests/common/...").
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  # The tests' own code is compiled unoptimised in every build: it compiles in a fraction of
  # the time, and the sanitizers and the optimiser are there for the code under test, which
  # keeps the build's optimisation.
  target_compile_options(${name} PRIVATE -O0)
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_PROGRAM=$<TARGET_FILE:${name}> -D CTEST_FILE=${ctest_file}
            -D COST_PER_TEST=${ARG_COST_PER_TEST}
            "-D TEST_ENVIRONMENT=VN_SOURCE_DIR=${CMAKE_SOURCE_DIR}|VN_BINARY_DIR=${CMAKE_BINARY_DIR}"
            -P ${CMAKE_SOURCE_DIR}/cmake/VnTestSuites.cmake
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  # CTest reads the suites once the program has been built; before that the program stands
  # as one test that fails, so that a run never passes on a program that was not built.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS \"${ctest_file}\")\n  include(\"${ctest_file}\")\n"
    "else()\n  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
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
    # The replay driver is compiled once for every target.
    if(NOT TARGET vn_fuzz_replay)
      add_library(vn_fuzz_replay STATIC ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    endif()
    add_executable(fuzz_${name} ${ARG_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE vn_fuzz_replay)
  endif()
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
  if(VN_TESTS AND NOT VN_FUZZ)
    add_test(NAME fuzz_replay_${name}
      COMMAND fuzz_${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  endif()
endfunction()
include(VnStringTables)
include(VnModuleResources)
