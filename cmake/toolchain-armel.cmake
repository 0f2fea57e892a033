# Cross build for the keyboard's board: 32-bit ARM Linux, soft-float EABI
# (Debian's armel), with Debian's cross compiler and a sysroot of Debian's
# armel packages that scripts/setup-device builds.
#
#   NK_SYSROOT   the sysroot (default: build-sysroot/armel of the source tree)
#
# Programs that run at build time (soapcpp2) and gSOAP's plug-in sources come
# from the build machine (the set-up checks that its gSOAP is the target's
# version); libraries and headers only from the sysroot. Test programs run through
# qemu-arm with the sysroot as the library prefix.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(NK_CROSS_TRIPLET arm-linux-gnueabi)

if(NOT NK_SYSROOT)
  get_filename_component(NK_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build-sysroot/armel" ABSOLUTE)
endif()
set(NK_SYSROOT "${NK_SYSROOT}" CACHE PATH "Sysroot of the armel cross build")
# try_compile projects read this file again and need the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NK_SYSROOT)

# The set-up step installs the cross compiler and the emulator and builds the
# sysroot, or says what is missing; it returns at once when all is there.
get_property(nk_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT nk_in_try_compile)
  execute_process(
    COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/setup-device" "${NK_SYSROOT}"
    RESULT_VARIABLE nk_setup_result)
  if(NOT nk_setup_result EQUAL 0)
    message(FATAL_ERROR "The ARM cross build's set-up failed (scripts/setup-device ${NK_SYSROOT}).")
  endif()
endif()

set(CMAKE_C_COMPILER ${NK_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${NK_CROSS_TRIPLET}-g++)
set(CMAKE_SYSROOT "${NK_SYSROOT}")
# GCC notes on ARM that std::map's iterators are passed differently since
# GCC 7.1; everything here is built by one compiler, so that cannot matter.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
set(CMAKE_LIBRARY_ARCHITECTURE ${NK_CROSS_TRIPLET})

set(CMAKE_FIND_ROOT_PATH "${NK_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's .pc files and prefixes their paths.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${NK_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${NK_SYSROOT}/usr/lib/${NK_CROSS_TRIPLET}/pkgconfig:${NK_SYSROOT}/usr/lib/pkgconfig:${NK_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The emulated processor is an ARMv5TE core, the armel baseline, so that no
# newer instruction can slip into a test run unnoticed.
set(NK_QEMU_CPU arm926 CACHE STRING "Processor that qemu-arm emulates for the tests")
find_program(NK_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${NK_QEMU_ARM};-cpu;${NK_QEMU_CPU};-L;${NK_SYSROOT}")
