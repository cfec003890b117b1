# Test support for the Windows cross build, included by tests/CMakeLists.txt
# in place of find_package(GTest).
#
# The build machine has no GoogleTest built for Windows, so it is built here
# from its sources (Debian's googletest package puts them in
# /usr/src/googletest). Test programs run under the emulator set by the
# toolchain file (Wine); the first test creates Wine's prefix so that the
# others do not each wait for it.

set(DROVENNA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
  "GoogleTest sources, built for the cross build's tests")
if(NOT EXISTS ${DROVENNA_GOOGLETEST_SOURCE}/googletest/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${DROVENNA_GOOGLETEST_SOURCE} "
    "(install Debian's googletest package or set DROVENNA_GOOGLETEST_SOURCE)")
endif()

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)

# GoogleTest brings its own warning flags; ours (-Wconversion ...) are for
# our code. A subdirectory takes its compile options from this directory when
# it is added, so hide ours meanwhile.
get_directory_property(drovenna_saved_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
add_subdirectory(${DROVENNA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${drovenna_saved_options}")

if(CMAKE_CROSSCOMPILING_EMULATOR)
  # Creates (or refreshes) the prefix, about 20 s the first time, under one
  # Wine server that stays up for the whole suite. A server that starts
  # anew for each program run (it leaves 3 s after its last one, and the
  # tests pause longer between runs while they master discs) costs seconds
  # a run to start again with its services; kept, a run costs a few
  # hundredths. The server, and the services that wineboot starts, live
  # past this test and would hold its output open until they leave: they
  # get /dev/null. The server leaves by itself a minute after the last
  # program ends, should the cleanup below never run.
  find_program(DROVENNA_WINESERVER NAMES wineserver wineserver64 NO_CMAKE_FIND_ROOT_PATH
    HINTS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine)
  if(DROVENNA_WINESERVER)
    add_test(NAME wine_prefix
      COMMAND ${CMAKE_COMMAND} -E env ${DROVENNA_WINE_ENVIRONMENT}
        sh -c "\"$0\" -p60 </dev/null >/dev/null 2>&1; exec \"$1\" wineboot --init </dev/null >/dev/null 2>&1"
        ${DROVENNA_WINESERVER} ${DROVENNA_WINE})
    add_test(NAME wine_server_stop
      COMMAND ${CMAKE_COMMAND} -E env ${DROVENNA_WINE_ENVIRONMENT}
        sh -c "\"$0\" -k 2>/dev/null; exit 0" ${DROVENNA_WINESERVER})
    set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine_prefix)
  else()
    add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init)
  endif()
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 600)
else()
  message(WARNING "Wine not found: the Windows test programs are built but cannot run here")
endif()
