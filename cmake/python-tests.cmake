# The end-to-end scripts (tests/disc, tests/windows) are Python unittest
# files. Each test method becomes a test of its own, run alone by
# `python3 SCRIPT Class.test_method`, so that CTest runs them side by side
# and a failure names its test. A script's discs are made by each process
# that needs them (a small one in a fraction of a second).
#
# drovenna_python_test_ids(SCRIPT OUT): the "Class.test_method" of each test
# method defined in SCRIPT, found by their lines (`class Name(` at the left
# margin, `    def test_name(` under it). A class that only inherits its tests
# would not be found: none does. Editing a script configures again.
function(drovenna_python_test_ids script out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  file(STRINGS ${script} lines REGEX "^(class [A-Za-z0-9_]+\\(|    def test_[A-Za-z0-9_]+\\()")
  set(ids)
  set(class "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^class ([A-Za-z0-9_]+)\\(")
      set(class ${CMAKE_MATCH_1})
    elseif(line MATCHES "^    def (test_[A-Za-z0-9_]+)\\(")
      if(class STREQUAL "")
        message(FATAL_ERROR "${script}: ${CMAKE_MATCH_1} outside a class")
      endif()
      list(APPEND ids "${class}.${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT ids)
    message(FATAL_ERROR "${script}: no test methods found")
  endif()
  set(${out} ${ids} PARENT_SCOPE)
endfunction()

# What unittest prints (verbosity 2) for a test skipped: CTest reports it
# skipped, not passed.
set(DROVENNA_PYTHON_SKIPPED [[\.\.\. skipped ]])
