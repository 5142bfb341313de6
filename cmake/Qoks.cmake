# qoks_add_tests(<name> SOURCES <files...> LIBS <libs...>)
# One GoogleTest executable; every test case becomes its own CTest test, run in its own
# process with its own runtime and scratch folder (see common/testing/test_main.cpp).
function(qoks_add_tests name)
  if(NOT QOKS_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE qoks_test_main ${T_LIBS})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 600)
endfunction()

# qoks_glob_sources(<var> <dir>): the non-test C++ sources directly in <dir>.
function(qoks_glob_sources var dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$|_bench\\.cpp$|_main\\.cpp$")
  set(${var} ${srcs} PARENT_SCOPE)
endfunction()

# qoks_glob_tests(<var> <dir>): the *_test.cpp files directly in <dir>.
function(qoks_glob_tests var dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  set(${var} ${srcs} PARENT_SCOPE)
endfunction()
