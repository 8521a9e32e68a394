# The warnings every target of ours is built with, in one place: the main
# tree links them through tolvane_options, and the host build of the process
# tests (tests/process, a project of its own beside the cross build) includes
# this file and links tolvane_warnings itself.
add_library(tolvane_warnings INTERFACE)
target_compile_options(tolvane_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)
