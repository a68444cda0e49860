# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 toolchain, using
# the compilers of its POSIX thread model (std::thread and friends work).
#
# Libraries and headers are searched only below CMAKE_FIND_ROOT_PATH, never in
# the build machine's own /usr: give -DCMAKE_FIND_ROOT_PATH=<prefix> for a
# library installed elsewhere (build-windows.sh does so for FLTK).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
