# 32-bit ARM hard-float Linux, glibc: Debian's arm-linux-gnueabihf cross
# compiler against an unpacked Debian armhf sysroot; programs run under
# qemu-arm. QUORVEL_SYSROOT names the sysroot, QUORVEL_CROSS_BIN the
# compiler's directory if it is not on PATH (scripts/target/py314.sh).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEL_SYSROOT QUORVEL_CROSS_BIN)
if(QUORVEL_CROSS_BIN)
  set(CMAKE_C_COMPILER ${QUORVEL_CROSS_BIN}/arm-linux-gnueabihf-gcc)
  set(CMAKE_CXX_COMPILER ${QUORVEL_CROSS_BIN}/arm-linux-gnueabihf-g++)
else()
  set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
  set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
endif()
if(NOT QUORVEL_SYSROOT)
  message(FATAL_ERROR "set QUORVEL_SYSROOT to the armhf sysroot")
endif()
set(CMAKE_SYSROOT ${QUORVEL_SYSROOT})
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${QUORVEL_SYSROOT})
# GCC's note that the ABI of passing some structs changed in GCC 7.1; every
# part of the build uses the same compiler.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${QUORVEL_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} ${QUORVEL_SYSROOT}/usr/lib/arm-linux-gnueabihf/pkgconfig:${QUORVEL_SYSROOT}/usr/share/pkgconfig)
