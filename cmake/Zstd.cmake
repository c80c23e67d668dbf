# The zstd library, which makes and applies delta records, as the imported
# target Zstd::zstd. Found through two cache variables, so that a cross
# build can point them at a library it built itself: ZSTD_INCLUDE_DIR (the
# folder of zstd.h) and ZSTD_LIBRARY (the static libzstd.a when the patcher
# is linked statically).
find_path(ZSTD_INCLUDE_DIR zstd.h)
if(PATCHER_STATIC_PATCHER)
  if("${ZSTD_LIBRARY}" MATCHES "\\.so")
    unset(ZSTD_LIBRARY CACHE)
  endif()
  find_library(ZSTD_LIBRARY NAMES libzstd.a zstd_static)
else()
  find_library(ZSTD_LIBRARY NAMES zstd zstd_static)
endif()
if(NOT ZSTD_INCLUDE_DIR OR NOT ZSTD_LIBRARY)
  message(FATAL_ERROR "the zstd library was not found (Debian: libzstd-dev); set "
                      "ZSTD_INCLUDE_DIR and ZSTD_LIBRARY to its header folder and library")
endif()
if(NOT TARGET Zstd::zstd)
  add_library(Zstd::zstd UNKNOWN IMPORTED)
  set_target_properties(Zstd::zstd PROPERTIES
    IMPORTED_LOCATION "${ZSTD_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${ZSTD_INCLUDE_DIR}")
endif()
