# libdeflate where the build finds it (block inflation and CRC-32 are
# faster with it), zlib otherwise: PATCHER_INFLATE_BACKEND says which, for
# every library that has both backends.
find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h)
if(PATCHER_STATIC_PATCHER)
  find_library(LIBDEFLATE_LIBRARY NAMES libdeflate.a deflatestatic)
else()
  find_library(LIBDEFLATE_LIBRARY NAMES deflate libdeflate)
endif()
if(PATCHER_PREFER_LIBDEFLATE AND LIBDEFLATE_INCLUDE_DIR AND LIBDEFLATE_LIBRARY)
  set(PATCHER_INFLATE_BACKEND libdeflate CACHE INTERNAL "")
else()
  set(PATCHER_INFLATE_BACKEND zlib CACHE INTERNAL "")
endif()
message(STATUS "Block inflation backend: ${PATCHER_INFLATE_BACKEND}")
