# Third-party pieces, all from Debian packages (tools/install-deps installs them).

# Android's log library, built for Linux by Debian. Its headers live under
# /usr/include/android and the library in a private folder of the multiarch
# directory, so both are named here.
set(_multiarch "${CMAKE_LIBRARY_ARCHITECTURE}")
if(NOT _multiarch)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-multiarch
                  OUTPUT_VARIABLE _multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
find_path(ANDROID_LOG_INCLUDE_DIR android/log.h PATHS /usr/include/android NO_CMAKE_FIND_ROOT_PATH)
find_library(ANDROID_LOG_LIBRARY NAMES log
             PATHS /usr/lib/${_multiarch}/android NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT ANDROID_LOG_INCLUDE_DIR OR NOT ANDROID_LOG_LIBRARY)
  message(FATAL_ERROR "Android log library not found for ${_multiarch}; run tools/install-deps")
endif()
add_library(android_log SHARED IMPORTED GLOBAL)
set_target_properties(android_log PROPERTIES
  IMPORTED_LOCATION "${ANDROID_LOG_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${ANDROID_LOG_INCLUDE_DIR}")
add_library(android::log ALIAS android_log)

find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

if(HANDSET_BENCH AND NOT CMAKE_CROSSCOMPILING)
  find_package(benchmark QUIET)
endif()
