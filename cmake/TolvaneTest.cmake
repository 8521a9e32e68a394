# tolvane_add_test(NAME <name> SOURCES <files...> LIBS <targets...>)
# A GoogleTest executable registered with CTest. In the Windows build the
# executable runs under Wine, through the runner that starts it again when
# Wine lost it (tests/wine), inside the private prefix that the "wine"
# fixture starts and stops.
function(tolvane_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main tolvane_options)
  if(WIN32)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${TOLVANE_WINE_RUN};--gtest")
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1)
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 600)
  tolvane_test_environment(${T_NAME})
endfunction()

# Environment every test gets; under Wine also the fixture that owns the prefix.
function(tolvane_test_environment test)
  if(WIN32)
    set_tests_properties(${test} PROPERTIES
      ENVIRONMENT "WINEPREFIX=${TOLVANE_WINEPREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;TOLVANE_WINE_LOST_LOG=${TOLVANE_WINE_LOST_LOG}"
      FIXTURES_REQUIRED wine)
  endif()
endfunction()

if(WIN32)
  set(TOLVANE_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  # Built for the host with the process tests (tests/CMakeLists.txt).
  set(TOLVANE_WINE_RUN "${CMAKE_BINARY_DIR}/host/wine-run")
  # Every run Wine lost, one line each, beside ctest's own log.
  set(TOLVANE_WINE_LOST_LOG "${CMAKE_BINARY_DIR}/Testing/Temporary/wine-lost.log")
  add_test(NAME wine-start COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/wine-fixture.sh start "${TOLVANE_WINEPREFIX}")
  add_test(NAME wine-stop COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/wine-fixture.sh stop "${TOLVANE_WINEPREFIX}")
  # Making a fresh prefix takes a minute or more on a busy machine; it is
  # done here once, so that no test's own limit pays for it.
  set_tests_properties(wine-start PROPERTIES FIXTURES_SETUP wine TIMEOUT 900)
  set_tests_properties(wine-stop PROPERTIES FIXTURES_CLEANUP wine)
endif()
