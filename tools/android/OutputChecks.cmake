# The checks of the handset build's outputs, run by ctest --preset android:
# what each deliverable needs, exports and is linked as, and a probe that
# shows that bionic's API level is enforced.
find_program(HANDSET_READELF NAMES readelf llvm-readelf llvm-readelf-14 REQUIRED)
set(check ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_outputs.py
          --readelf ${HANDSET_READELF})
set(host_build ${PROJECT_SOURCE_DIR}/build/host)

# The modem's ONCRPC and card-access libraries, each of which libsubscred must need.
set(modem_libs "")
foreach(lib oncrpc cm gstk_exp pbmlib wms nv gsdi_exp mmgsdilib)
  list(APPEND modem_libs --vendor=lib${lib}.so)
endforeach()

add_test(NAME android.compassd
         COMMAND ${check} --kind program $<TARGET_FILE:compassd>)
add_test(NAME android.proxcal
         COMMAND ${check} --kind program --vendor=libqmi.so $<TARGET_FILE:proxcal>)
add_test(NAME android.libsubscred
         COMMAND ${check} --kind library ${modem_libs}
                 --exports ${PROJECT_SOURCE_DIR}/libsubscred/exports.map
                 --host ${host_build}/libsubscred/libsubscred.so
                 $<TARGET_FILE:subscred>)
foreach(module lights_platform lights_board power_platform)
  get_target_property(dir ${module} BINARY_DIR)
  get_target_property(name ${module} OUTPUT_NAME)
  get_target_property(script ${module} LINK_DEPENDS)
  file(RELATIVE_PATH rel ${PROJECT_BINARY_DIR} ${dir})
  add_test(NAME android.${name}
           COMMAND ${check} --kind library --exports ${script}
                   --host ${host_build}/${rel}/${name}.so $<TARGET_FILE:${module}>)
endforeach()

# The API-level gate: the probe builds with a call that bionic has at API 21
# and must fail, in the compiler and in the linker, with one introduced later.
# Built by the tests, not by the build.
set(probes baseline later_in_header later_at_link)
foreach(probe IN LISTS probes)
  list(FIND probes ${probe} call)
  add_executable(api_probe_${probe} EXCLUDE_FROM_ALL api_probe.c)
  target_compile_definitions(api_probe_${probe} PRIVATE PROBE_CALL=${call})
endforeach()
set(build_probe ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target)
add_test(NAME android.api_probe.baseline COMMAND ${build_probe} api_probe_baseline)
add_test(NAME android.api_probe.later_in_header COMMAND ${build_probe} api_probe_later_in_header)
add_test(NAME android.api_probe.later_at_link COMMAND ${build_probe} api_probe_later_at_link)
# bionic's headers mark the function unavailable below its level (older NDKs
# hide its declaration instead).
set(refusals "'pthread_cond_clockwait' is unavailable: introduced in Android 30"
             "implicit declaration of function 'pthread_cond_clockwait'")
set_tests_properties(android.api_probe.later_in_header PROPERTIES
                     PASS_REGULAR_EXPRESSION "${refusals}")
set_tests_properties(android.api_probe.later_at_link PROPERTIES
  PASS_REGULAR_EXPRESSION "undefined symbol: pthread_cond_clockwait")
# One build tool at a time in this build folder.
set_tests_properties(android.api_probe.baseline android.api_probe.later_in_header
                     android.api_probe.later_at_link PROPERTIES RESOURCE_LOCK android_build_dir)

# The checks' own tests: each fault the output check is for draws its
# finding, and the stub generator reads the headers' library lines.
add_test(NAME android.check_outputs_test
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/check_outputs_test.py
                 ${HANDSET_READELF} ${CMAKE_C_COMPILER} --target=${CMAKE_C_COMPILER_TARGET}
                 --sysroot=${CMAKE_SYSROOT} -fuse-ld=lld)
add_test(NAME android.vendor_stubs_test
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/vendor_stubs_test.py
                 ${PROJECT_SOURCE_DIR})
