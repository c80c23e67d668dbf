# Shared part of the mingw-w64 cross toolchains. The including file sets
# PATCHER_MINGW_TRIPLET (i686-w64-mingw32 or x86_64-w64-mingw32).
set(CMAKE_SYSTEM_NAME Windows)

# Debian ships each cross compiler in a posix and a win32 thread flavour;
# prefer posix, which carries the full C++ thread support, then whatever
# the plain name points at.
foreach(flavour -posix "" -win32)
  find_program(PATCHER_MINGW_CXX ${PATCHER_MINGW_TRIPLET}-g++${flavour})
  find_program(PATCHER_MINGW_CC ${PATCHER_MINGW_TRIPLET}-gcc${flavour})
  if(PATCHER_MINGW_CXX AND PATCHER_MINGW_CC)
    break()
  endif()
  unset(PATCHER_MINGW_CXX CACHE)
  unset(PATCHER_MINGW_CC CACHE)
endforeach()
if(NOT PATCHER_MINGW_CXX)
  message(FATAL_ERROR "No ${PATCHER_MINGW_TRIPLET} C++ compiler; install g++-mingw-w64")
endif()
set(CMAKE_C_COMPILER ${PATCHER_MINGW_CC})
set(CMAKE_CXX_COMPILER ${PATCHER_MINGW_CXX})
set(CMAKE_RC_COMPILER ${PATCHER_MINGW_TRIPLET}-windres)

# Beside the compiler's own root: the libraries Debian has no mingw package
# of, which scripts/build-windows.sh builds into build-deps/ (zstd).
get_filename_component(PATCHER_BUILD_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build-deps ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/${PATCHER_MINGW_TRIPLET}
    ${PATCHER_BUILD_DEPS}/zstd-${PATCHER_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A player's machine has none of the compiler's runtime DLLs: link the C and
# C++ runtimes, the thread library and zlib into the executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)
# Release builds are what players get: stripped of symbols.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
