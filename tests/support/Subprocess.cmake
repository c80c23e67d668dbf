# The child-process helper, shared by the tests and the benchmarks.
if(NOT TARGET subprocess)
  add_library(subprocess STATIC ${CMAKE_CURRENT_LIST_DIR}/subprocess.cc)
  target_include_directories(subprocess PUBLIC ${PROJECT_SOURCE_DIR})
  # openpty lives in libutil before glibc 2.34.
  target_link_libraries(subprocess PUBLIC util)
endif()
