# What "make install" puts where, and the Debian package of "make package" (CPack).
# Included from the top CMakeLists.txt once every program target exists; not in
# BH35_CORE_ONLY builds. Rules for bh35q-cli apply as soon as that target exists.

include(GNUInstallDirs)
# The package's name, not the project's, names the documentation folder (Qt has already
# set CMAKE_INSTALL_DOCDIR from the project's name).
set(BH35Q_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/bh35q)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(BH35Q_PACKAGE_CONTACT "BH35_Q developers <developers@bh35q.cz>"
    CACHE STRING "The Maintainer of the Debian package")

# Dates in the manual pages and the package's changelog: the build's, or SOURCE_DATE_EPOCH
# when set (reproducible builds).
string(TIMESTAMP BH35Q_MAN_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP BH35Q_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

# --- The programs.
foreach(program bh35q bh35q-cli rd14-sim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# --- The desktop entry, the AppStream metadata and the icon.
install(FILES data/${BH35Q_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/${BH35Q_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/icons/bh35q.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# --- The manual pages: the version and date filled in, then compressed as Debian wants
# them (-n: no name or time stamp inside, so the same page gives the same bytes).
if(UNIX)
  find_program(BH35Q_GZIP gzip REQUIRED)
  set(man_pages_1)
  set(man_pages_8)
  # Each program with its page's section: 1 for the users' programs, 8 for the server's.
  foreach(entry bh35q:1 bh35q-cli:1 rd14-sim:1 bh35q-web:8)
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 program)
    list(GET entry 1 section)
    set(page ${program}.${section})
    if(TARGET ${program})
      configure_file(docs/man/${page} man/${page} @ONLY)
      add_custom_command(OUTPUT man/${page}.gz
        COMMAND ${BH35Q_GZIP} -9 -n -k -f ${page}
        DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/man/${page}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/man
        COMMENT "Compressing the manual page ${page}"
        VERBATIM)
      list(APPEND man_pages_${section} ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
      # The page keeps up with the program: every long option of --help is in it.
      add_test(NAME man_page_${program}
               COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}>
                       -DPAGE=${CMAKE_CURRENT_SOURCE_DIR}/docs/man/${page}
                       -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/package/man_page_lists_options.cmake)
    endif()
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages_1} ${man_pages_8})
  install(FILES ${man_pages_1} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  if(man_pages_8)
    install(FILES ${man_pages_8} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
  endif()
endif()

# --- bh35q-web, a service: the program among the system's (sbin), its systemd unit
# (installed, not enabled) where Debian 12 keeps them, and a commented example of its
# configuration, which the administrator copies to /etc/bh35q/web.conf.
if(TARGET bh35q-web)
  install(TARGETS bh35q-web RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
  set(BH35Q_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE PATH "Where the package puts bh35q-web's systemd unit")
  install(FILES data/web/bh35q-web.service DESTINATION ${BH35Q_SYSTEMD_UNIT_DIR} COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES data/web/web.conf DESTINATION ${BH35Q_INSTALL_DOCDIR}/examples)
endif()

# --- Documentation and the copyright file, whose licence text is LICENSE's.
file(READ LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${license}")
set(BH35Q_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^[^\n]*\n\nCopyright[^\n]*\n\n" "" body "${license}")
string(STRIP "${body}" body)
string(REPLACE "\n\n" "\n.\n" body "${body}")
string(REPLACE "\n" "\n " BH35Q_LICENSE_BODY " ${body}")
configure_file(cmake/debian/copyright.in copyright @ONLY)
install(FILES README.md ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${BH35Q_INSTALL_DOCDIR})
# The bill of materials: the libraries the programs carry or link, with their versions and
# Debian sources, and the Debian packages they depend on (cmake/components.cmake).
install(FILES ${BH35Q_BOM} DESTINATION ${BH35Q_INSTALL_DOCDIR})

# --- The Debian package.
if(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME bh35q)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT "${BH35Q_PACKAGE_CONTACT}")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # dpkg-shlibdeps finds the libraries linked: Qt, and libsqlite3-0 for the history.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Loaded at run time, so dpkg-shlibdeps cannot see them: Qt's SVG icon engine draws the
  # window's icon (its own package from Debian 13, inside libqt6svg6 before), and Qt's
  # translations put its own buttons and file dialog in Czech.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-svg-plugins | libqt6svg6, qt6-translations-l10n")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configure the RD14 mathematical unit over a serial cable")
  # The synopsis above, then this.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "BH35_Q reads and changes the settings of the RD14, a DIN-rail unit that
combines two analog inputs into one analog output: input ranges, operation,
output range, filter and the reaction to a faulty 4-20 mA input.
.
The package holds the window (bh35q, Czech and English) and rd14-sim, a
simulated unit on a pseudo-terminal to try the programs without hardware.")
  if(TARGET bh35q-cli)
    string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "
.
bh35q-cli does the same from the command line: show, set, save, apply and
compare a unit's settings.")
  endif()
  if(TARGET bh35q-web)
    string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "
.
bh35q-web serves the records of a history server to browsers, over HTTPS,
to people signed in with the database's own logins (a systemd service,
installed and not enabled).")
  endif()

  # Only in the package: Debian's changelog and the lintian overrides (component "debian",
  # left out of a plain "make install").
  set(BH35Q_DEB_VERSION ${PROJECT_VERSION})
  configure_file(cmake/debian/changelog.in debian/changelog @ONLY)
  add_custom_command(OUTPUT debian/changelog.gz
    COMMAND ${BH35Q_GZIP} -9 -n -k -f changelog
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/debian
    VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS debian/changelog.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${BH35Q_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
  # Tags that lintian reports and CPack cannot avoid, each with its reason; none so far.
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/lintian-overrides)
    install(FILES cmake/debian/lintian-overrides RENAME bh35q
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT debian EXCLUDE_FROM_ALL)
  endif()
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
      "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")

  include(CPack)
endif()
