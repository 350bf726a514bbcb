# Helpers shared by the component CMakeLists files.

# corvane_add_tests(NAME SOURCES... LIBS ...): one GoogleTest executable whose
# cases CTest runs one by one, in parallel.
function(corvane_add_tests name)
  if(NOT CORVANE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    CORVANE_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    CORVANE_LIB_DIR="${CMAKE_BINARY_DIR}/lib"
    CORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CORVANE_TESTDATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/testdata")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# Version texts compiled into each program (file version and comments).
set(CORVANE_FILE_VERSION "${PROJECT_VERSION}")

# corvane_glob_library(NAME DIR LIBS...): a static (position independent)
# library of every .cpp directly in DIR/src or DIR, excluding tests and mains.
function(corvane_sources out dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/main_[^/]*$")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()
