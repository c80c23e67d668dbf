# Cross build for 32-bit Windows, the program's own target.
set(PATCHER_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
# The whole 4 GiB of address space under 64-bit Windows instead of 2 GiB.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--large-address-aware")

# Cross-built tests run under the 32-bit Wine loader where it is installed
# (wine32; on 64-bit-only kernels through qemu-i386 and binfmt_misc).
find_program(PATCHER_WINE32 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(PATCHER_WINE32)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PATCHER_WINE32})
endif()
