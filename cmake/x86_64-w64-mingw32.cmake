# Cross build for 64-bit Windows; the same sources, and the build that runs
# under wine64 on machines without 32-bit support.
set(PATCHER_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Cross-built tests run under wine64 where it is installed.
find_program(PATCHER_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(PATCHER_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PATCHER_WINE64})
endif()
