# What the target's ABI needs from every program of this build.

# 32-bit targets: 64-bit file offsets and inode numbers. Without them the C
# library's readdir() and stat() fail with EOVERFLOW on file systems with
# large inode numbers or directory hashes (ext4, NFS, and the build machine's
# disks under the emulator), and a directory scan silently finds nothing.
# time_t is left as the target's C library and Debian's armel libraries have
# it (32 bits): gSOAP's interface passes time_t, so it must not differ.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_FILE_OFFSET_BITS=64)
endif()

# nk_atomic: what std::atomic needs at link time. 32-bit ARM before ARMv6K
# (Debian's armel) has no 8-byte atomic instructions, so GCC calls libatomic
# for std::atomic of 8-byte types.
include(CheckCXXSourceCompiles)
set(nk_atomic_probe [[
#include <atomic>
#include <cstdint>
std::atomic<std::uint64_t> counter{0};
int main() { return static_cast<int>(counter.fetch_add(1)); }
]])
check_cxx_source_compiles("${nk_atomic_probe}" NK_ATOMIC_BUILTIN)
add_library(nk_atomic INTERFACE)
if(NOT NK_ATOMIC_BUILTIN)
  set(CMAKE_REQUIRED_LIBRARIES atomic)
  check_cxx_source_compiles("${nk_atomic_probe}" NK_ATOMIC_LIBATOMIC)
  unset(CMAKE_REQUIRED_LIBRARIES)
  if(NOT NK_ATOMIC_LIBATOMIC)
    message(FATAL_ERROR "std::atomic of 8-byte types links neither alone nor with libatomic")
  endif()
  target_link_libraries(nk_atomic INTERFACE atomic)
endif()
