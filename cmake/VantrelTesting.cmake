# Registration of test executables and fuzz targets with their labels.
include(GoogleTest)

# The settings files of the two real servers (scripts/firebird-test-setup.sh writes them).
set(VANTREL_SERVER_ENV_firebird3 "${CMAKE_BINARY_DIR}/server/server.env" CACHE FILEPATH
    "Settings of the Firebird 3 test server")
set(VANTREL_SERVER_ENV_firebird4 "${CMAKE_BINARY_DIR}/server/firebird4.env" CACHE FILEPATH
    "Settings of the Firebird 4 test server")

# vantrel_add_test(<name> LABEL <unit|fake|gui|server|servers> [POSIX_ONLY] SOURCES ... LIBS ...)
# POSIX_ONLY: the test needs POSIX sockets or processes. It and every server test (the real
# server runs on Linux only) are left out of a Windows build. `servers`: a test that uses both
# real servers at once runs one time, labelled with both.
function(vantrel_add_test name)
  cmake_parse_arguments(T "POSIX_ONLY" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(WIN32 AND (T_POSIX_ONLY OR T_LABEL MATCHES "^servers?$"))
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vantrel_test_support GTest::gmock GTest::gtest_main
                        vantrel_warnings)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
     AND CMAKE_CROSSCOMPILING)
    # GCC 12 optimising for Windows reports the copies inside libstdc++'s vector::insert and
    # string operator+ as out of bounds (its bugs 105329 and 107852); the tests use both.
    target_compile_options(${name} PRIVATE -Wno-array-bounds -Wno-restrict
                           -Wno-stringop-overread -Wno-stringop-overflow)
  endif()
  if(T_LABEL STREQUAL "fake" OR T_LABEL STREQUAL "gui")
    target_link_libraries(${name} PRIVATE vantrel_fake_control)
    add_dependencies(${name} vantrel_fake_client6 vantrel_fake_client5 vantrel_fake_client_noquery)
  endif()
  if(T_LABEL STREQUAL "server")
    # Every real-server test runs once per server the test command starts, each run with its
    # own settings file, its own name prefix and the labels `server` and the server's, so either
    # run can be picked out. A list cannot pass through the discovery's properties, so the two
    # labels are set by a file ctest reads after the discovered tests.
    foreach(server IN ITEMS firebird3 firebird4)
      set(list_name ${name}_${server}_TESTS)
      gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        TEST_PREFIX "${server}."
        TEST_LIST ${list_name}
        PROPERTIES TIMEOUT 300
                   ENVIRONMENT "VANTREL_SERVER_ENV=${VANTREL_SERVER_ENV_${server}}")
      set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_${server}_labels.cmake")
      file(WRITE "${labels_file}"
        "foreach(test IN LISTS ${list_name})\n"
        "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"server;${server}\")\n"
        "endforeach()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
    endforeach()
  elseif(T_LABEL STREQUAL "servers")
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      TEST_PREFIX "servers."
      TEST_LIST ${name}_TESTS
      PROPERTIES TIMEOUT 300
                 ENVIRONMENT "VANTREL_SERVER_ENV=${VANTREL_SERVER_ENV_firebird3}")
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${labels_file}"
      "foreach(test IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"server;firebird3;firebird4\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${T_LABEL} TIMEOUT 300)
  endif()
endfunction()

# vantrel_add_fuzzer(<name> SOURCES ... LIBS ... CORPUS <dir>): built only with VANTREL_FUZZ.
function(vantrel_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT VANTREL_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS} vantrel_warnings)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            $<TARGET_FILE:${name}> -max_total_time=${F_SECONDS} -print_final_stats=1 ${work} ${F_CORPUS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  file(MAKE_DIRECTORY ${work})
endfunction()
