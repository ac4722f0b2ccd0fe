# Configuring without the page's build tools stops with a message that names
# the set-up script; with them it goes on. Run as
#   cmake -DMODULE=<page_tools.cmake> -DWORK=<scratch folder> -P page_tools_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
set(probe "${WORK}/probe.cmake")
file(WRITE "${probe}" "include(\"${MODULE}\")\nqw_require_page_tools(\"\${WEB}\")\n")

# name | files made under the web folder | configuring goes on
set(cases
  "no node_modules||FALSE"
  "node_modules without vite|node_modules/.package-lock.json|FALSE"
  "vite in place|node_modules/.bin/vite|TRUE")
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 made)
  list(GET fields 2 goes_on)
  string(MAKE_C_IDENTIFIER "${name}" folder)
  set(web "${WORK}/${folder}/web")
  file(MAKE_DIRECTORY "${web}")
  if(made)
    file(WRITE "${web}/${made}" "")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DWEB=${web}" -P "${probe}"
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")  # CMake wraps long messages
  if(goes_on AND NOT code EQUAL 0)
    message(SEND_ERROR "${name}: configuring stopped: ${err}")
    math(EXPR failures "${failures} + 1")
  elseif(NOT goes_on AND (code EQUAL 0 OR NOT err MATCHES "Run `bash scripts/setup` first"))
    message(SEND_ERROR "${name}: expected a stop that names bash scripts/setup, got ${code}: ${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
