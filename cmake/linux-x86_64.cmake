# Linux x86-64 programs that run on glibc 2.28 and any distribution's
# libcurl.so.4, built with this machine's g++ (cmake/floor/TolvaneFloor.cmake).
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(TOLVANE_FLOOR_ARCH amd64)
include(${CMAKE_CURRENT_LIST_DIR}/floor/TolvaneFloor.cmake)
