# The Windows download is one folder: the program, a README for Windows users,
# the licence, and the notices of the code the toolchain links into the
# program (the MinGW-w64 C runtime and winpthreads, the GCC runtime libraries,
# and xxHash). Windows users read these in Notepad, so they have CR LF line
# ends. The notices are the parts of the toolchain packages' own copyright
# files that cover that code (packaging/windows/runtime-notices.sh), with the
# full text of every licence they name.
set(QUILLET_NOTICE_SOURCES
  /usr/share/doc/mingw-w64-common/copyright
  /usr/share/doc/gcc-mingw-w64-base/copyright
  /usr/share/doc/libxxhash-dev/copyright
  /usr/share/common-licenses/GPL-3
  CACHE STRING "The Debian copyright files of mingw-w64, GCC for MinGW-w64 and xxHash, and the GPL version 3")

foreach(notice IN LISTS QUILLET_NOTICE_SOURCES)
  if(NOT EXISTS ${notice})
    message(FATAL_ERROR "The licence notice ${notice} is missing: install mingw-w64-common, "
      "gcc-mingw-w64-base and libxxhash-dev, or name the files in QUILLET_NOTICE_SOURCES")
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${QUILLET_NOTICE_SOURCES} ${PROJECT_SOURCE_DIR}/packaging/windows/runtime-notices.sh
  ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${PROJECT_SOURCE_DIR}/LICENSE)

function(quillet_write_windows_text Output Text)
  string(REPLACE "\r\n" "\n" Text "${Text}")
  string(REPLACE "\n" "\r\n" Text "${Text}")
  file(WRITE ${Output} "${Text}")
endfunction()

file(READ ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt readme)
string(CONFIGURE "${readme}" readme @ONLY)
quillet_write_windows_text(${CMAKE_BINARY_DIR}/download/README.txt "${readme}")

file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
quillet_write_windows_text(${CMAKE_BINARY_DIR}/download/LICENSE.txt "${licence}")

execute_process(COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/windows/runtime-notices.sh ${QUILLET_NOTICE_SOURCES}
  OUTPUT_VARIABLE notices COMMAND_ERROR_IS_FATAL ANY)
quillet_write_windows_text(${CMAKE_BINARY_DIR}/download/THIRD-PARTY-NOTICES.txt "${notices}")

install(TARGETS quillet RUNTIME DESTINATION .)
install(FILES ${CMAKE_BINARY_DIR}/download/README.txt ${CMAKE_BINARY_DIR}/download/LICENSE.txt
  ${CMAKE_BINARY_DIR}/download/THIRD-PARTY-NOTICES.txt DESTINATION .)
