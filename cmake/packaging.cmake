# Packages made by `cpack` from a build: a Debian package on Linux, a ZIP
# archive of the program and its documents for Windows
# (cmake/windows-download.cmake).
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VENDOR "The Quillet authors")
# The project has no address that anyone reads yet: the default's domain is
# one reserved for examples, where mail reaches nobody by mistake. Whoever
# hands the package to others names themselves (docs/packaging.md).
set(QUILLET_MAINTAINER "The Quillet authors <quillet@example.org>" CACHE STRING
  "The Debian package's Maintainer: a name and an address that is read")
set(CPACK_PACKAGE_CONTACT "${QUILLET_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep posted entries in an XML file from a one-letter menu")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# The source's date for the packages' times (packaging/source-date-epoch.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/source-date-epoch.cmake)
set(CPACK_QUILLET_SOURCE_DIR ${PROJECT_SOURCE_DIR})

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME quillet-${PROJECT_VERSION}-win64)
  # One folder, so that "Extract here" spills nothing.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The libraries the program loads only when it needs them, which no
  # dependency computed from the program names.
  if(QUILLET_LOADED_PACKAGES)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${QUILLET_LOADED_PACKAGES}")
  endif()
  # CPack puts the summary in front of this as the synopsis.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quillet is an interactive console program. You pick commands from a
one-letter menu and type each entry's title, message, e-mail address, user
name and date to be posted; the program appends the entries to an XML file,
or posts them at its top, and keeps its two settings in settings.ini.
.
Any number of sessions may work on one file at once, and no interruption,
full disk or crash leaves a file half written.")

  # What Debian expects of every package: the copyright, a changelog and any
  # lintian overrides, compressed where Debian compresses them.
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/quillet)
  add_custom_command(OUTPUT changelog.gz
    COMMAND sh -c "gzip -9n -c '${PROJECT_SOURCE_DIR}/packaging/changelog' > changelog.gz"
    DEPENDS packaging/changelog VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS changelog.gz)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/strip-comment.cmake)
  # The package holds the project's own work alone, and depends on the
  # shared libraries it links (shlibdeps above). A static program's copyright
  # file also gives the libraries linked into it, its Built-Using field names
  # their sources (CMakeLists.txt), and lintian is told why it is static.
  if(QUILLET_LINKED)
    install(FILES ${QUILLET_LINKED}/copyright DESTINATION ${doc})
    set(CPACK_QUILLET_BUILT_USING ${QUILLET_LINKED}/built-using)
    set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/built-using.cmake)
    install(FILES packaging/lintian-overrides-static DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
      RENAME quillet)
  else()
    install(FILES packaging/copyright DESTINATION ${doc})
  endif()
  install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${doc})
endif()

include(CPack)
