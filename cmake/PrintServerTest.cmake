# Registers a GoogleTest executable as one CTest test with a controlled environment:
# offscreen Qt, fixed locale and time zone, and a fresh data and runtime folder per test
# (created by tests/run-isolated.sh before the binary starts).
#
#   add_unit_test(NAME name SOURCES a.cpp b.cpp LIBRARIES lib1 lib2
#                 [APPLICATION Core|Gui|Widgets] [LABELS l1 l2] [TIMEOUT s])
#
# APPLICATION gives the test a main() that makes a Qt application of that kind around the tests
# (tests/support/TestApplication.h); without it the test brings its own main() or has none
# (GoogleTest's). Every test links the test-support library. Its labels are the folders it
# lives in below tests/ (tests/report/print: report and print), and any LABELS given.
find_package(GTest REQUIRED)

# The main() of tests that ask for a Qt application, compiled once per kind of application.
foreach(kind Core Gui Widgets)
  add_library(printserver_test_main_${kind} OBJECT ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
  target_compile_definitions(printserver_test_main_${kind} PRIVATE
    PRINTSERVER_TEST_APPLICATION=${kind})
  target_link_libraries(printserver_test_main_${kind} PRIVATE
    printserver_test_support GTest::gtest printserver_options)
endforeach()


function(add_unit_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;APPLICATION" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  if(T_APPLICATION)
    if(NOT T_APPLICATION MATCHES "^(Core|Gui|Widgets)$")
      message(FATAL_ERROR "add_unit_test(${T_NAME}): APPLICATION is Core, Gui or Widgets")
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBRARIES} printserver_test_main_${T_APPLICATION}
                          printserver_test_support GTest::gtest printserver_options)
  else()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBRARIES} printserver_test_support GTest::gtest
                          GTest::gtest_main printserver_options)
  endif()
  printserver_precompile(${T_NAME} Test)
  target_compile_definitions(${T_NAME} PRIVATE
    PRINTSERVER_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    PRINTSERVER_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures"
    PRINTSERVER_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${T_NAME}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/run-isolated.sh $<TARGET_FILE:${T_NAME}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" ";" labels "${folder}")
  list(APPEND labels ${T_LABELS})
  list(REMOVE_DUPLICATES labels)
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${labels}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8;TZ=Europe/London;PRINTSERVER_BINARY_DIR=${CMAKE_BINARY_DIR};PRINTSERVER_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# Registers a second run of a test executable for the long run: labelled `long` (which
# scripts/test leaves out unless PRINTSERVER_LONG_TESTS=1), with PRINTSERVER_LONG_RUN=1 in its
# environment so that the test does the full amount of work it cuts short in the regular run.
#
#   add_long_test(NAME name TARGET test_target [ARGS a b] [TIMEOUT s])
function(add_long_test)
  cmake_parse_arguments(T "" "NAME;TARGET;TIMEOUT" "ARGS" ${ARGN})
  add_test(NAME ${T_NAME}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/run-isolated.sh $<TARGET_FILE:${T_TARGET}> ${T_ARGS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  get_test_property(${T_TARGET} LABELS labels)
  get_test_property(${T_TARGET} ENVIRONMENT environment)
  list(APPEND labels long)
  list(APPEND environment PRINTSERVER_LONG_RUN=1)
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${labels}"
    ENVIRONMENT "${environment}")
endfunction()
