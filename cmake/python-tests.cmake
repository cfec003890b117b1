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

# drovenna_add_python_tests(NAME SCRIPT TIMEOUT SECONDS ENVIRONMENT VAR=VALUE...
#   [NATIVE_BUILD DIR] [PROPERTIES PROPERTY VALUE...]): a test NAME.Class.test_method
# for each test method of SCRIPT. With NATIVE_BUILD (the Windows programs'
# runs, whose discs the native build's tools make), a test whose native
# build is missing is skipped, saying so. What unittest prints for a test
# it skipped makes CTest report it skipped, not passed.
function(drovenna_add_python_tests name script)
  cmake_parse_arguments(arg "" "TIMEOUT;NATIVE_BUILD" "ENVIRONMENT;PROPERTIES" ${ARGN})
  drovenna_python_test_ids(${script} ids)
  foreach(id IN LISTS ids)
    if(arg_NATIVE_BUILD)
      add_test(NAME ${name}.${id}
        COMMAND sh -c "if [ ! -x \"$0/tools/gen_table\" ]; then echo \"no native build in $0: build the native preset first\"; exit 77; fi; exec /usr/bin/python3 \"$1\" \"$2\""
                ${arg_NATIVE_BUILD} ${script} ${id})
      set_tests_properties(${name}.${id} PROPERTIES SKIP_RETURN_CODE 77)
    else()
      add_test(NAME ${name}.${id} COMMAND /usr/bin/python3 ${script} ${id})
    endif()
    set_tests_properties(${name}.${id} PROPERTIES
      TIMEOUT ${arg_TIMEOUT}
      SKIP_REGULAR_EXPRESSION [[\.\.\. skipped ]]
      ENVIRONMENT "${arg_ENVIRONMENT}"
      ${arg_PROPERTIES})
  endforeach()
endfunction()
