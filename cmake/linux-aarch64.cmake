# Linux arm64 programs, cross-built with Debian's aarch64-linux-gnu-g++
# (package g++-aarch64-linux-gnu), held to the same floor as the x86-64 ones
# (cmake/floor/TolvaneFloor.cmake). Tests run under qemu-aarch64-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(TOLVANE_FLOOR_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/floor/TolvaneFloor.cmake)
find_program(TOLVANE_QEMU_AARCH64 qemu-aarch64-static)
if(TOLVANE_QEMU_AARCH64)
  # The programs find the root's loader and libraries, Debian 11's, by -L.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVANE_QEMU_AARCH64} -L ${CMAKE_SYSROOT})
endif()
