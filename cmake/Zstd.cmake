# The zstd library as the imported target Zstd::zstd, from the cache
# variables ZSTD_INCLUDE_DIR and ZSTD_LIBRARY. Linux builds use Debian's
# libzstd-dev (for i386, libzstd-dev:i386); the Windows builds use the static
# library scripts/build-windows.sh builds from Debian's source package, whose
# prefix the mingw-w64 toolchain files add to the search roots.
find_path(ZSTD_INCLUDE_DIR zstd.h)
if(PATCHER_STATIC_PATCHER OR WIN32)
  # Linked into executables that need no library of the player's system.
  find_library(ZSTD_LIBRARY NAMES libzstd.a zstd_static)
else()
  find_library(ZSTD_LIBRARY NAMES zstd)
endif()
if(NOT ZSTD_INCLUDE_DIR OR NOT ZSTD_LIBRARY)
  if(WIN32)
    message(FATAL_ERROR "zstd for ${CMAKE_SYSTEM_PROCESSOR} Windows not found: "
                        "scripts/build-windows.sh builds it into build-deps/")
  else()
    message(FATAL_ERROR "zstd.h or libzstd not found: install libzstd-dev")
  endif()
endif()
add_library(Zstd::zstd UNKNOWN IMPORTED)
set_target_properties(Zstd::zstd PROPERTIES
  IMPORTED_LOCATION "${ZSTD_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${ZSTD_INCLUDE_DIR}")
message(STATUS "zstd: ${ZSTD_LIBRARY}")
