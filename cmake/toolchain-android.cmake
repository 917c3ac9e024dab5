# The handset build: armeabi-v7a (soft-float calling convention, Thumb-2),
# bionic from API level 21, clang and lld, no exceptions, no RTTI and no C++
# run-time library. Nothing built here runs on this machine: it is a
# compile-and-link gate.
#
# Bionic comes from one of:
#   ANDROID_NDK      a real NDK: its sysroot (and its clang, when present);
#   ANDROID_SYSROOT  any NDK-shaped sysroot (usr/include, usr/lib/<triple>/<api>);
#   ../shared/android-sysroot beside the source tree, when neither is given.
# Either comes as a cache variable or from the environment at the first
# configure; the build keeps the choice in its cache.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(HANDSET_ANDROID ON)
set(HANDSET_ANDROID_API 21)
set(HANDSET_ANDROID_TARGET armv7a-linux-androideabi${HANDSET_ANDROID_API})

# Toolchain files are read again for every try_compile: pass the choice on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ANDROID_NDK ANDROID_SYSROOT)
foreach(var ANDROID_NDK ANDROID_SYSROOT)
  set(${var} "" CACHE PATH "Where bionic comes from (see cmake/toolchain-android.cmake)")
  if(NOT ${var} AND NOT "$ENV{${var}}" STREQUAL "")
    set(${var} "$ENV{${var}}" CACHE PATH "Where bionic comes from" FORCE)
  endif()
endforeach()

set(_ndk_llvm "")
if(ANDROID_NDK)
  set(_ndk_llvm "${ANDROID_NDK}/toolchains/llvm/prebuilt/linux-x86_64")
  set(HANDSET_ANDROID_SYSROOT "${_ndk_llvm}/sysroot")
elseif(ANDROID_SYSROOT)
  set(HANDSET_ANDROID_SYSROOT "${ANDROID_SYSROOT}")
else()
  get_filename_component(HANDSET_ANDROID_SYSROOT
                         "${CMAKE_CURRENT_LIST_DIR}/../../shared/android-sysroot" ABSOLUTE)
endif()
get_filename_component(HANDSET_ANDROID_SYSROOT "${HANDSET_ANDROID_SYSROOT}" ABSOLUTE)
if(NOT EXISTS "${HANDSET_ANDROID_SYSROOT}/usr/include/android/api-level.h")
  message(FATAL_ERROR "No Android sysroot at ${HANDSET_ANDROID_SYSROOT}: set ANDROID_NDK to an NDK "
                      "or ANDROID_SYSROOT to an NDK-shaped sysroot")
endif()

# One code path: the NDK's clang when it has one, Debian's otherwise; the
# same target, sysroot and flags either way.
if(_ndk_llvm AND EXISTS "${_ndk_llvm}/bin/clang++")
  set(CMAKE_C_COMPILER "${_ndk_llvm}/bin/clang")
  set(CMAKE_CXX_COMPILER "${_ndk_llvm}/bin/clang++")
else()
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
endif()
set(CMAKE_C_COMPILER_TARGET ${HANDSET_ANDROID_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${HANDSET_ANDROID_TARGET})
set(CMAKE_SYSROOT "${HANDSET_ANDROID_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${HANDSET_ANDROID_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# armeabi-v7a: the target's default float ABI is softfp (floats pass in core
# registers) and its default FPU the NDK's; code is Thumb-2, as the NDK's.
set(_arch_flags "-mthumb")
set(_cxx_flags "-fno-exceptions -fno-rtti")
# An NDK-shaped sysroot has no C++ headers (the NDK brings its own libc++
# beside it); Debian's libc++ headers stand in. Only header-only parts of
# the C++ library are used, so no C++ run-time library is linked.
if(NOT EXISTS "${HANDSET_ANDROID_SYSROOT}/usr/include/c++/v1")
  set(_libcxx_headers /usr/lib/llvm-14/include/c++/v1)
  if(NOT EXISTS "${_libcxx_headers}/cstdint")
    message(FATAL_ERROR "No C++ headers in the sysroot nor in ${_libcxx_headers}: "
                        "install libc++-14-dev (tools/install-deps)")
  endif()
  # Added as -isystem; the target's default search path has no other C++ headers.
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${_libcxx_headers})
endif()
set(CMAKE_C_FLAGS_INIT "${_arch_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_arch_flags} ${_cxx_flags}")
set(_link_flags "-fuse-ld=lld -nostdlib++ -Wl,--no-undefined")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_link_flags} -pie")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_link_flags}")
# The handset's linker finds libraries in its own folders: no run path to a
# folder of this machine.
set(CMAKE_SKIP_RPATH ON)
