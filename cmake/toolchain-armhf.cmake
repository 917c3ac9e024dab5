# Cross build for 32-bit ARM (hard float), the handset's ABI, with Debian's
# arm-linux-gnueabihf toolchain and multiarch libraries; tests run in qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

find_program(QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_ARM})

# Multiarch: armhf headers and libraries sit beside the host's under /usr.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# GCC notes that the passing of some structures changed in GCC 7.1; all our
# code is built by one compiler, so the note is noise.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
