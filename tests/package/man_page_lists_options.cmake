# Fails when a manual page does not describe every long option its program's --help lists.
# cmake -DPROGRAM=<executable> -DPAGE=<roff source> -P man_page_lists_options.cmake
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "--[a-z][a-z0-9-]*" options "${out}${err}")
list(REMOVE_DUPLICATES options)
if(NOT options)
  message(FATAL_ERROR "${PROGRAM} --help lists no option:\n${out}${err}")
endif()

file(READ ${PAGE} page)
string(REPLACE "\\-" "-" page "${page}")  # roff writes a dash as \-
set(missing)
foreach(option IN LISTS options)
  string(REGEX MATCH "${option}([^a-z0-9-]|$)" found "${page}")
  if(NOT found)
    list(APPEND missing ${option})
  endif()
endforeach()
if(missing)
  list(JOIN missing " " missing)
  message(FATAL_ERROR "${PAGE} does not describe: ${missing}")
endif()
