# The toolchain part that holds the Linux programs to the C library floor
# (glibc 2.28, any distribution's libcurl.so.4): included by
# cmake/linux-x86_64.cmake and cmake/linux-aarch64.cmake after they set
# TOLVANE_FLOOR_ARCH (the Debian architecture) and the compilers.
#
# The programs are compiled against Debian 11's C library headers and linked
# against its libc.so (build/floor-<arch>, made by sysroot.sh on first use),
# with this machine's compiler and its static C++ library. The compiler's
# own C library headers and start files (those of the glibc it was built
# with) are left out: -nostdinc names the header directories one by one,
# and -B and -L put the root's start files and libraries first.
set(_floor_root "${CMAKE_CURRENT_LIST_DIR}/../../build/floor-${TOLVANE_FLOOR_ARCH}")
get_filename_component(_floor_root "${_floor_root}" ABSOLUTE)
if(NOT CMAKE_IN_TRY_COMPILE)
  execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/sysroot.sh" ${TOLVANE_FLOOR_ARCH} "${_floor_root}"
                          "${CMAKE_CXX_COMPILER}"
                  RESULT_VARIABLE _floor_rc)
  if(NOT _floor_rc EQUAL 0)
    message(FATAL_ERROR "the Debian 11 build root ${_floor_root} could not be made (cmake/floor/sysroot.sh)")
  endif()
endif()

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE _floor_triple
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CMAKE_SYSROOT "${_floor_root}")
set(CMAKE_LIBRARY_ARCHITECTURE ${_floor_triple})

file(STRINGS "${_floor_root}/include-dirs" _floor_compiler_dirs)
set(_floor_cxx "-nostdinc -isystem ${_floor_root}/gxx-config")
set(_floor_c "-nostdinc")
foreach(d IN LISTS _floor_compiler_dirs)
  string(APPEND _floor_cxx " -isystem ${d}")
  if(NOT d MATCHES "/c\\+\\+/")
    string(APPEND _floor_c " -isystem ${d}")
  endif()
endforeach()
foreach(d "${_floor_root}/usr/include/${_floor_triple}" "${_floor_root}/usr/include")
  string(APPEND _floor_cxx " -isystem ${d}")
  string(APPEND _floor_c " -isystem ${d}")
endforeach()
set(CMAKE_C_FLAGS_INIT "${_floor_c}")
set(CMAKE_CXX_FLAGS_INIT "${_floor_cxx}")

set(_floor_link "-B${_floor_root}/usr/lib/${_floor_triple}/ -L${_floor_root}/usr/lib/${_floor_triple} -L${_floor_root}/lib/${_floor_triple}")
# Every program, the tests' too, links the compiler's C++ library and
# unwinder statically (this machine's shared ones need its newer glibc);
# -pthread: the C++ library's threads, locks and once-calls are in libpthread
# before glibc 2.34.
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_floor_link} -static-libstdc++ -static-libgcc -pthread ${_floor_root}/libc-floor.o")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_floor_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_floor_link}")

# Libraries and headers from the root; programs (python3, dpkg-deb) from
# this machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(TOLVANE_LIBC_FLOOR 2.28)
