# 32-bit x86 Linux build with the host compiler's -m32 multilib and Debian's
# i386 packages (zlib, libdeflate, GoogleTest). Not a cross build as far as
# CMake is concerned: the programs run here, through qemu-user registered
# with binfmt_misc, so the whole native test suite is built and run.
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
# Static executables need no 32-bit loader or libraries at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -static")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# Only the i386 copies of the libraries will link.
set(CMAKE_IGNORE_PREFIX_PATH /usr/lib/x86_64-linux-gnu)
set(ZLIB_USE_STATIC_LIBS ON)
# The block inflation backend and zstd are found by find_library, which
# would take the shared libraries first.
set(LIBDEFLATE_LIBRARY /usr/lib/i386-linux-gnu/libdeflate.a CACHE FILEPATH "Static i386 libdeflate")
set(ZSTD_LIBRARY /usr/lib/i386-linux-gnu/libzstd.a CACHE FILEPATH "Static i386 zstd")
