# What the programs carry of others: each library with the version this configure step found
# and the Debian source package it comes from. One table, from which come both the bill of
# materials (bh35q.cdx.json, written by cmake/write-bom.cmake) and the compile-time table that
# `--version --verbose` and the About box show (src/core/about/built_with.cpp): they cannot
# disagree.
#
# Where a library comes from:
# - a folder of the MinGW build's (scripts/build-mingw*.sh) records its Debian source in
#   BH35Q_SOURCE ("openssl 3.0.20-1~deb12u2") and its version in VERSION;
# - a Debian package of this machine's (Qt, SQLite and libpq of the Linux build, nlohmann/json
#   and the MinGW runtime of both) is asked with dpkg-query which package installed the file
#   found, and that package's source.
# Written once every find_package has run (cmake_language(DEFER) from CMakeLists.txt).

# bh35_debian_source(FILE PREFIX): PREFIX_PACKAGE, PREFIX_VERSION (the binary package that
# installed FILE and its version), PREFIX_SOURCE, PREFIX_SOURCE_VERSION; empty where dpkg
# does not know the file (not a Debian system, or a file of no package).
function(bh35_debian_source file prefix)
  foreach(field PACKAGE VERSION SOURCE SOURCE_VERSION)
    set(${prefix}_${field} "" PARENT_SCOPE)
  endforeach()
  find_program(BH35_DPKG_QUERY dpkg-query)
  if(NOT BH35_DPKG_QUERY OR NOT EXISTS "${file}")
    return()
  endif()
  get_filename_component(real "${file}" REALPATH)
  foreach(path "${real}" "${file}")
    execute_process(COMMAND ${BH35_DPKG_QUERY} -S "${path}" OUTPUT_VARIABLE owner
                    RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0)
      break()
    endif()
  endforeach()
  if(NOT rc EQUAL 0)
    return()
  endif()
  # "libqt6core6:amd64: /usr/lib/..." (one line per package; diversions aside).
  string(REGEX MATCH "^[^ ,:]+(:[a-z0-9]+)?" package "${owner}")
  execute_process(COMMAND ${BH35_DPKG_QUERY} -W "-f=\${Version}\\t\${source:Package}\\t\${source:Version}"
                          "${package}"
                  OUTPUT_VARIABLE fields RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    return()
  endif()
  string(REPLACE "\t" ";" fields "${fields}")
  list(GET fields 0 version)
  list(GET fields 1 source)
  list(GET fields 2 source_version)
  string(REGEX REPLACE ":.*" "" package "${package}")
  set(${prefix}_PACKAGE "${package}" PARENT_SCOPE)
  set(${prefix}_VERSION "${version}" PARENT_SCOPE)
  set(${prefix}_SOURCE "${source}" PARENT_SCOPE)
  set(${prefix}_SOURCE_VERSION "${source_version}" PARENT_SCOPE)
endfunction()

# bh35_upstream_version(DEBIAN_VERSION OUT): 3.0.19 of 3.0.19-1~deb12u2, 6.4.2 of
# 6.4.2+dfsg-10, 1.2.3 of 1:1.2.3-4.
function(bh35_upstream_version debian out)
  string(REGEX REPLACE "^[0-9]+:" "" v "${debian}")
  string(REGEX REPLACE "-[^-]*$" "" v "${v}")
  string(REGEX REPLACE "[+~].*$" "" v "${v}")
  set(${out} "${v}" PARENT_SCOPE)
endfunction()

# bh35_component(ID NAME VERSION SOURCE SOURCE_VERSION LICENCE): one row of the table.
# LICENCE is an SPDX expression.
function(bh35_component id name version source source_version licence)
  if(NOT version)
    message(FATAL_ERROR "The version of ${name} is not known to this build")
  endif()
  foreach(field name version source source_version licence)
    if("${${field}}" MATCHES "[\"\\\\]")
      message(FATAL_ERROR "The ${field} of ${name} holds a quote or a backslash: ${${field}}")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY BH35Q_COMPONENTS ${id})
  set_property(GLOBAL PROPERTY BH35Q_COMPONENT_${id}
               "${name}" "${version}" "${source}" "${source_version}" "${licence}")
endfunction()

# bh35_recorded_source(DIR PREFIX): PREFIX_SOURCE and PREFIX_SOURCE_VERSION from
# DIR/BH35Q_SOURCE, and PREFIX_VERSION from DIR/VERSION, as scripts/build-mingw*.sh leave them.
function(bh35_recorded_source dir prefix)
  foreach(field SOURCE SOURCE_VERSION VERSION)
    set(${prefix}_${field} "" PARENT_SCOPE)
  endforeach()
  if(EXISTS "${dir}/BH35Q_SOURCE")
    file(STRINGS "${dir}/BH35Q_SOURCE" line LIMIT_COUNT 1)
    string(REPLACE " " ";" line "${line}")
    list(GET line 0 source)
    list(GET line 1 source_version)
    set(${prefix}_SOURCE "${source}" PARENT_SCOPE)
    set(${prefix}_SOURCE_VERSION "${source_version}" PARENT_SCOPE)
  endif()
  if(EXISTS "${dir}/VERSION")
    file(STRINGS "${dir}/VERSION" version LIMIT_COUNT 1)
    set(${prefix}_VERSION "${version}" PARENT_SCOPE)
  endif()
endfunction()

# Takes the table down from what this configure step found.
function(bh35_find_components)
  # Qt: the version CMake found; its source recorded beside Qt for Windows, or the package
  # of Qt's own CMake files.
  if(TARGET Qt6::Core)
    get_filename_component(qt_prefix "${Qt6Core_DIR}/../../.." ABSOLUTE)
    if(WIN32 AND EXISTS "${qt_prefix}/BH35Q_SOURCE")
      bh35_recorded_source("${qt_prefix}" qt)
    else()
      bh35_debian_source("${Qt6Core_DIR}/Qt6CoreConfig.cmake" qt)
    endif()
    bh35_component(qt "Qt" "${Qt6_VERSION}" "${qt_SOURCE}" "${qt_SOURCE_VERSION}" "LGPL-3.0-only")
  endif()

  # OpenSSL, which libpq uses for TLS: the static one beside the MinGW build's libpq (its
  # headers give the version), or the libssl package Debian's libpq depends on.
  if(BH35_HISTORY_SERVER)
    get_filename_component(libpq_dir "${PostgreSQL_LIBRARY}" DIRECTORY)
    get_filename_component(libpq_dir "${libpq_dir}" DIRECTORY)
    if(WIN32 AND EXISTS "${libpq_dir}/OPENSSL_SOURCE")
      file(STRINGS "${libpq_dir}/OPENSSL_SOURCE" line LIMIT_COUNT 1)
      string(REPLACE " " ";" line "${line}")
      list(GET line 0 ssl_SOURCE)
      list(GET line 1 ssl_SOURCE_VERSION)
      file(STRINGS "${libpq_dir}/include/openssl/opensslv.h" ssl_line
           REGEX "^# *define OPENSSL_VERSION_STR \"")
      string(REGEX REPLACE ".*\"(.*)\".*" "\\1" ssl_VERSION "${ssl_line}")
    else()
      bh35_debian_source("${PostgreSQL_LIBRARY}" libpq)
      set(ssl_VERSION "")
      set(ssl_SOURCE "")
      set(ssl_SOURCE_VERSION "")
      if(libpq_PACKAGE)
        execute_process(COMMAND ${BH35_DPKG_QUERY} -W "-f=\${Depends}" "${libpq_PACKAGE}"
                        OUTPUT_VARIABLE depends ERROR_QUIET)
        string(REGEX MATCH "libssl[0-9.]*[a-z0-9]*" ssl_package "${depends}")
        if(ssl_package)
          execute_process(COMMAND ${BH35_DPKG_QUERY} -W "-f=\${source:Package}\\t\${source:Version}"
                                  "${ssl_package}"
                          OUTPUT_VARIABLE fields ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
          string(REPLACE "\t" ";" fields "${fields}")
          list(GET fields 0 ssl_SOURCE)
          list(GET fields 1 ssl_SOURCE_VERSION)
          bh35_upstream_version("${ssl_SOURCE_VERSION}" ssl_VERSION)
        endif()
      endif()
    endif()
    if(ssl_VERSION)
      bh35_component(openssl "OpenSSL" "${ssl_VERSION}" "${ssl_SOURCE}" "${ssl_SOURCE_VERSION}" "Apache-2.0")
    endif()

    # libpq: the MinGW build's records it built; Debian's libpq-dev gives its version in
    # pg_config.h.
    if(WIN32 AND EXISTS "${libpq_dir}/BH35Q_SOURCE")
      bh35_recorded_source("${libpq_dir}" libpq)
    else()
      bh35_debian_source("${PostgreSQL_LIBRARY}" libpq)
      set(libpq_VERSION "${PostgreSQL_VERSION_STRING}")
    endif()
    bh35_component(libpq "libpq" "${libpq_VERSION}" "${libpq_SOURCE}" "${libpq_SOURCE_VERSION}" "PostgreSQL")
  endif()

  # SQLite: the version of the header CMake found.
  get_filename_component(sqlite_dir "${SQLite3_INCLUDE_DIR}" DIRECTORY)
  if(WIN32 AND EXISTS "${sqlite_dir}/BH35Q_SOURCE")
    bh35_recorded_source("${sqlite_dir}" sqlite)
  else()
    bh35_debian_source("${SQLite3_LIBRARY}" sqlite)
  endif()
  bh35_component(sqlite "SQLite" "${SQLite3_VERSION}" "${sqlite_SOURCE}" "${sqlite_SOURCE_VERSION}" "blessing")

  # nlohmann/json, compiled in from the host's headers in both builds.
  get_target_property(json_includes nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  set(json_SOURCE "")
  set(json_SOURCE_VERSION "")
  foreach(dir ${json_includes})
    if(EXISTS "${dir}/nlohmann/json.hpp")
      bh35_debian_source("${dir}/nlohmann/json.hpp" json)
      break()
    endif()
  endforeach()
  bh35_component(nlohmann_json "nlohmann/json" "${nlohmann_json_VERSION}" "${json_SOURCE}"
                 "${json_SOURCE_VERSION}" "MIT")

  # MinGW: the C++ runtime and the threads library, linked into the programs that stand
  # alone and beside the window as DLLs; Qt's Czech texts go into the window's folder too.
  if(MINGW)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                    OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    bh35_debian_source("${runtime}" gcc)
    # Debian's MinGW compiler calls itself 12.0.0 ("12-posix"); its package has GCC's version.
    bh35_upstream_version("${gcc_VERSION}" gcc_upstream)
    if(NOT gcc_upstream)
      set(gcc_upstream "${CMAKE_CXX_COMPILER_VERSION}")
    endif()
    bh35_component(mingw_gcc "MinGW-w64 GCC runtime" "${gcc_upstream}" "${gcc_SOURCE}"
                   "${gcc_SOURCE_VERSION}" "GPL-3.0-or-later WITH GCC-exception-3.1")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
                    OUTPUT_VARIABLE threads OUTPUT_STRIP_TRAILING_WHITESPACE)
    bh35_debian_source("${threads}" threads)
    bh35_upstream_version("${threads_SOURCE_VERSION}" threads_upstream)
    bh35_component(mingw_winpthreads "MinGW-w64 winpthreads" "${threads_upstream}" "${threads_SOURCE}"
                   "${threads_SOURCE_VERSION}" "MIT")
    if(TARGET Qt6::Core)
      set(czech /usr/share/qt6/translations/qtbase_cs.qm)
      bh35_debian_source("${czech}" l10n)
      bh35_upstream_version("${l10n_SOURCE_VERSION}" l10n_upstream)
      if(l10n_upstream)
        bh35_component(qt_translations "Qt translations" "${l10n_upstream}" "${l10n_SOURCE}"
                       "${l10n_SOURCE_VERSION}" "LGPL-3.0-only")
      endif()
    endif()
  endif()
endfunction()

# The sources that are older than the newest apt lists (scripts/build-mingw.sh writes them,
# one a line: "PKG: built from USED, not from the newest source apt lists, NEWEST (WHY)").
set(BH35_OLDER_SOURCES_FILE "" CACHE FILEPATH "Where the MinGW build lists the older sources it used")

# Writes the table: BH35Q_COMPONENTS_INC, rows for src/core/about/built_with.cpp, and
# BH35Q_BOM_INPUT, what cmake/write-bom.cmake makes the bill of materials of. Each is written
# only when it changes, so that an unchanged table recompiles nothing.
function(bh35_write_components)
  bh35_find_components()
  get_property(ids GLOBAL PROPERTY BH35Q_COMPONENTS)
  set(rows "// Written by cmake/components.cmake: name, version, Debian source, its version.\n")
  set(input "# Written by cmake/components.cmake for cmake/write-bom.cmake.\n")
  string(APPEND input "set(BOM_APP_NAME \"${PROJECT_NAME}\")\nset(BOM_APP_VERSION \"${PROJECT_VERSION}\")\n")
  string(APPEND input "set(BOM_COMPONENTS \"${ids}\")\n")
  foreach(id ${ids})
    get_property(fields GLOBAL PROPERTY BH35Q_COMPONENT_${id})
    list(GET fields 0 name)
    list(GET fields 1 version)
    list(GET fields 2 source)
    list(GET fields 3 source_version)
    list(GET fields 4 licence)
    string(APPEND rows "{\"${name}\", \"${version}\", \"${source}\", \"${source_version}\"},\n")
    string(APPEND input "set(BOM_${id} \"${name}\" \"${version}\" \"${source}\" \"${source_version}\" \"${licence}\")\n")
  endforeach()
  if(BH35_OLDER_SOURCES_FILE AND EXISTS "${BH35_OLDER_SOURCES_FILE}")
    file(STRINGS "${BH35_OLDER_SOURCES_FILE}" older)
    string(APPEND input "set(BOM_OLDER_SOURCES")
    foreach(line ${older})
      string(REPLACE "\"" "'" line "${line}")
      string(APPEND input "\n    \"${line}\"")
    endforeach()
    string(APPEND input ")\n")
  endif()
  foreach(pair "rows;${BH35Q_COMPONENTS_INC}" "input;${BH35Q_BOM_INPUT}")
    list(GET pair 0 var)
    list(GET pair 1 out)
    file(WRITE ${out}.new "${${var}}")
    configure_file(${out}.new ${out} COPYONLY)
  endforeach()
endfunction()

set(BH35Q_COMPONENTS_INC ${CMAKE_BINARY_DIR}/generated/about/built_components.inc)
set(BH35Q_BOM_INPUT ${CMAKE_BINARY_DIR}/generated/bom-input.cmake)
set(BH35Q_BOM ${CMAKE_BINARY_DIR}/bh35q.cdx.json)

# The bill of materials, written at build time by cmake/write-bom.cmake: for the Debian package
# it names the packages the programs' libraries come from, so it waits for them to be linked.
# Windows: the MSI's (scripts/build-mingw.sh puts it beside the programs); elsewhere the
# Debian package's, in its documentation folder.
function(bh35_add_bom)
  set(programs)
  set(linked)
  if(WIN32)
    set(kind msi)
  else()
    set(kind deb)
    foreach(program bh35q bh35q-cli rd14-sim bh35q-web)
      if(TARGET ${program})
        list(APPEND programs $<TARGET_FILE:${program}>)
        list(APPEND linked ${program})
      endif()
    endforeach()
  endif()
  list(JOIN programs "|" programs)
  add_custom_command(OUTPUT ${BH35Q_BOM}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${BH35Q_BOM_INPUT} -DOUTPUT=${BH35Q_BOM} -DKIND=${kind}
            "-DPROGRAMS=${programs}" "-DEXTRA_DEPENDS=${CPACK_DEBIAN_PACKAGE_DEPENDS}"
            -P ${PROJECT_SOURCE_DIR}/cmake/write-bom.cmake
    DEPENDS ${BH35Q_BOM_INPUT} ${PROJECT_SOURCE_DIR}/cmake/write-bom.cmake ${linked}
    COMMENT "Writing the bill of materials bh35q.cdx.json"
    VERBATIM)
  add_custom_target(bom ALL DEPENDS ${BH35Q_BOM})
endfunction()
