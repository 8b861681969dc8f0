# Registers a GoogleTest executable as one CTest test with a controlled environment:
# offscreen Qt, fixed locale and time zone, and a fresh data and runtime folder per test
# (created by tests/run-isolated.sh before the binary starts).
#
#   add_unit_test(NAME name SOURCES a.cpp b.cpp LIBRARIES lib1 lib2 [LABELS l1 l2] [TIMEOUT s])
find_package(GTest REQUIRED)

function(add_unit_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBRARIES} GTest::gtest GTest::gtest_main printserver_options)
  target_compile_definitions(${T_NAME} PRIVATE
    PRINTSERVER_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    PRINTSERVER_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures"
    PRINTSERVER_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${T_NAME}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/run-isolated.sh $<TARGET_FILE:${T_NAME}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8;TZ=Europe/London;PRINTSERVER_BINARY_DIR=${CMAKE_BINARY_DIR};PRINTSERVER_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
