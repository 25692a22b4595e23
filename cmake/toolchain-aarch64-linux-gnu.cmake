# Cross build for aarch64 Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu), whose C library lives in /usr/aarch64-linux-gnu.
#
# The other arm64 dependencies (yyjson, GoogleTest) sit in a private sysroot,
# QV_CROSS_SYSROOT, filled by `scripts/install-deps.sh --aarch64 DIR`: Debian's
# arm64 packages unpacked there, with their pkg-config files pointing into it,
# and GoogleTest built from Debian's sources. Programs built for the target
# run under qemu-user (CMAKE_CROSSCOMPILING_EMULATOR), so ctest and
# GoogleTest's test discovery work as on the host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(QV_CROSS_TARGET_ROOT /usr/aarch64-linux-gnu)
if(NOT QV_CROSS_SYSROOT)
  set(QV_CROSS_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build-aarch64/sysroot)
endif()
get_filename_component(QV_CROSS_SYSROOT ${QV_CROSS_SYSROOT} ABSOLUTE)
# try_compile projects read this file again: hand them the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QV_CROSS_SYSROOT)

# Libraries, headers and packages are looked for in the cross roots only, and
# in any prefix given with -DCMAKE_FIND_ROOT_PATH (an installed qv, say).
list(PREPEND CMAKE_FIND_ROOT_PATH ${QV_CROSS_TARGET_ROOT} ${QV_CROSS_SYSROOT})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the sysroot's arm64 packages only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} ${QV_CROSS_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The sysroot's libraries are not where the target's loader looks (a real
# system has them in /usr/lib/aarch64-linux-gnu): the linker is told where
# they are for the dependencies of shared libraries, and programs run under
# qemu with the cross root's loader and C library and the sysroot's libraries.
set(QV_CROSS_LIBDIR ${QV_CROSS_SYSROOT}/usr/lib/aarch64-linux-gnu)
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${QV_CROSS_LIBDIR}")
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,-rpath-link,${QV_CROSS_LIBDIR}")
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-aarch64 -L ${QV_CROSS_TARGET_ROOT} -E LD_LIBRARY_PATH=${QV_CROSS_LIBDIR})
