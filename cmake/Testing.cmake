# handset_test(<name> SOURCES ... LIBS ... [LABELS ...]): one gtest executable
# whose cases ctest lists one by one, run under the cross-compiling emulator on
# armhf. The label "tsan" marks the threaded suites that the tsan preset runs.
# The target handset_tests builds every suite that ctest runs in this build,
# with what the suites load at run time, and nothing else.
include(GoogleTest)

set(HANDSET_TEST_ENV
  "ASAN_OPTIONS=abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
  "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")

if(BUILD_TESTING)
  add_custom_target(handset_tests)

  # gtest's header is most of a test file's compile time, so in the debug
  # build it is precompiled once and every test executable reuses it. gcc takes
  # a precompiled header only from a compilation with the same code-generation
  # settings (-fPIE for a program, not a library's -fPIC), so its owner is a
  # program linked as the tests are; a header it rejects is an error under
  # -Werror, never a silent slow build. A file that forgets to include gtest
  # itself still compiles here. The optimised builds do without: with the
  # header precompiled, gcc 12's flow-based -Warray-bounds at -O2 reports
  # memcpy out of bounds in the string code of four test files that compile
  # cleanly from the text.
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(_pch_source "${CMAKE_BINARY_DIR}/handset_test_pch.cpp")
    file(CONFIGURE OUTPUT "${_pch_source}" CONTENT "// Owner of the tests' precompiled gtest header.\n")
    add_executable(handset_test_pch "${_pch_source}")
    target_link_libraries(handset_test_pch PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
    target_precompile_headers(handset_test_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>")
    # ccache keeps compilations with a precompiled header only when told not to
    # check the header's macros and times: the build makes it just before use.
    if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "(^|/)ccache$")
      set(_pch_launcher env
          CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
          ${CMAKE_CXX_COMPILER_LAUNCHER})
      set_target_properties(handset_test_pch PROPERTIES CXX_COMPILER_LAUNCHER "${_pch_launcher}")
    endif()
  endif()
endif()

# In the optimised builds the tests' own code is compiled with -Og and line
# tables only (-g1): backtraces and sanitizer reports still name file and
# line, but gcc no longer optimises and tracks every variable of gtest's
# expanded assertions through -O2, which was half of a test file's compile
# time on armhf. The code under test keeps the build's optimisation and its
# full debug information: it is what the suites prove.
set(_test_options $<$<CONFIG:RelWithDebInfo>:-Og -g1>)

function(handset_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_options(${name} PRIVATE ${_test_options})
  if(TARGET handset_test_pch)
    target_precompile_headers(${name} REUSE_FROM handset_test_pch)
    if(_pch_launcher)
      set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${_pch_launcher}")
    endif()
  endif()
  if(HANDSET_TSAN AND NOT "tsan" IN_LIST T_LABELS)
    # The ThreadSanitizer build runs only the threaded suites.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  add_dependencies(handset_tests ${name})
  # Discovery at test time, so that listing the cases on armhf goes through qemu
  # only when ctest runs, not during every build.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT 300)
  # gtest_discover_tests hands PROPERTIES on as one flat list, so a property
  # with a list value (the environment's three variables, several labels)
  # would lose all but its first item. These are set by a script of our own,
  # which ctest reads after the discovered cases have been added.
  set(props "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${props}"
       "if(${name}_TESTS)\n"
       "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
       "    ENVIRONMENT [==[${HANDSET_TEST_ENV}]==]\n"
       "    LABELS [==[${T_LABELS}]==])\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props}")
endfunction()
