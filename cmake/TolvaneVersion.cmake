# tolvane_version_resource(<target> <description>)
# Gives a Windows program its VERSIONINFO resource (product, file version,
# company), compiled by windres from cmake/version.rc.in. Nothing elsewhere.
function(tolvane_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  # "v1.2.7" becomes 1,2,7,0: the resource's numbers are four 16-bit parts.
  # The texts say the same as 1.2.7.0: inventory and detection tools read
  # them (PowerShell's [version] takes no "v"); the program's own answer to
  # "version" keeps the "v".
  string(REGEX MATCHALL "[0-9]+" parts "${TOLVANE_APP_VERSION}")
  list(APPEND parts 0 0 0 0)
  list(SUBLIST parts 0 4 parts)
  string(REPLACE ";" "," TOLVANE_RC_NUMBERS "${parts}")
  string(REPLACE ";" "." TOLVANE_RC_VERSION "${parts}")
  set(TOLVANE_RC_NAME "${target}")
  # A DLL (an optional third argument "DLL") says so in its file type.
  if(ARGV2 STREQUAL "DLL")
    set(TOLVANE_RC_FILE "${target}.dll")
    set(TOLVANE_RC_TYPE VFT_DLL)
  else()
    set(TOLVANE_RC_FILE "${target}.exe")
    set(TOLVANE_RC_TYPE VFT_APP)
  endif()
  set(TOLVANE_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
