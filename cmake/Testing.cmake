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
endif()

function(handset_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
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
    PROPERTIES ENVIRONMENT "${HANDSET_TEST_ENV}" TIMEOUT 300 LABELS "${T_LABELS}")
endfunction()
