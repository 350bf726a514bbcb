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
    CORVANE_DAT_DIR="${CMAKE_BINARY_DIR}/dat"
    CORVANE_TESTDATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/testdata")
  # The framework's status texts that a test installation may copy (qev builds them).
  add_dependencies(${name} qev_messages)
  # Bounds only a hang reaches, also on a machine busy with other work: a
  # test's own waits end far sooner.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 300 PROPERTIES TIMEOUT 300)
endfunction()

# Version texts compiled into each program (file version and comments).
# The file version has four numbers (major.minor.patch.build).
set(CORVANE_BUILD_NUMBER "0" CACHE STRING "Build number: the fourth number of the file version")
set(CORVANE_FILE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${CORVANE_BUILD_NUMBER}")
string(TIMESTAMP CORVANE_BUILD_DATE "%Y-%m-%d" UTC)
set(CORVANE_BUILD_COMMENTS "Built: ${CORVANE_BUILD_DATE}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/corvane_version.cpp.in
               ${CMAKE_BINARY_DIR}/generated/corvane_version.cpp @ONLY)

# corvane_program_version(TARGET): compiles the version texts into a program,
# where the runtime finds them (oal_get_image_version). Every program calls it.
function(corvane_program_version target)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated/corvane_version.cpp)
endfunction()

# corvane_sources(OUT DIR [RECURSE]): every .cpp and .c directly in DIR (with
# RECURSE: in DIR and its subfolders), excluding mains.
function(corvane_sources out dir)
  if("RECURSE" IN_LIST ARGN)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  endif()
  list(FILTER srcs EXCLUDE REGEX "/main_[^/]*$")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()
