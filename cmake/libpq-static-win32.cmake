# Windows: libpq is the static one scripts/build-mingw-libpq.sh makes, with OpenSSL static
# beside it. A static libpq.a does not bring what it needs along, so the imported target
# PostgreSQL::PostgreSQL gets it here: PostgreSQL's own common and port libraries, OpenSSL's
# two, and the Windows libraries these call: ws2_32 (sockets, names), secur32 (SSPI, Windows's
# own sign-on), crypt32 (the system's certificate stores), shell32 (the user's folder, where
# pgpass.conf is), advapi32 (the user's name and token libpq asks for, OpenSSL's CryptoAPI
# and event log) and user32 (OpenSSL's window station check and fatal-error box).
# An import library (libpq.dll.a) needs none of this and is left alone.
if(NOT TARGET PostgreSQL::PostgreSQL)
  find_package(PostgreSQL QUIET)
endif()
if(TARGET PostgreSQL::PostgreSQL AND PostgreSQL_LIBRARY MATCHES "[.]a$"
   AND NOT PostgreSQL_LIBRARY MATCHES "[.]dll[.]a$")
  get_filename_component(_bh35_libpq_dir "${PostgreSQL_LIBRARY}" DIRECTORY)
  set(_bh35_libpq_static)
  # In the order they call one another: libpq first, the system's last.
  foreach(_bh35_lib pgcommon_shlib pgport_shlib ssl crypto)
    set(_bh35_file "${_bh35_libpq_dir}/lib${_bh35_lib}.a")
    if(NOT EXISTS "${_bh35_file}")
      message(FATAL_ERROR "The static libpq in ${_bh35_libpq_dir} needs ${_bh35_file}, "
                          "which is missing: build it with scripts/build-mingw-libpq.sh")
    endif()
    list(APPEND _bh35_libpq_static "${_bh35_file}")
  endforeach()
  set_property(TARGET PostgreSQL::PostgreSQL APPEND PROPERTY INTERFACE_LINK_LIBRARIES
    ${_bh35_libpq_static} secur32 ws2_32 crypt32 shell32 advapi32 user32)
  unset(_bh35_lib)
  unset(_bh35_file)
  unset(_bh35_libpq_dir)
  unset(_bh35_libpq_static)
endif()
