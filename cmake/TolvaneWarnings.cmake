# The warnings every target of ours is built with, in one place: the main
# tree links them through tolvane_options, and the host build of the process
# tests (tests/process, a project of its own beside the cross build) includes
# this file and links tolvane_warnings itself. CI turns them into errors
# (CMAKE_COMPILE_WARNING_AS_ERROR, scripts/test.sh).
add_library(tolvane_warnings INTERFACE)
target_compile_options(tolvane_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)
# CMake's switch covers the compiler only; the linker's warnings fail with it.
if(CMAKE_COMPILE_WARNING_AS_ERROR)
  target_link_options(tolvane_warnings INTERFACE -Wl,--fatal-warnings)
endif()
