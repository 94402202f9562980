# The Windows download is one folder: the program, a README for Windows users,
# the licence, and the notices of the runtime code the toolchain links into
# the program (the MinGW-w64 C runtime and winpthreads, and the GCC runtime
# libraries). Windows users read these in Notepad, so they have CR LF line
# ends. The notices are the toolchain packages' own copyright files, so they
# say what the toolchain that built the program says.
set(QUILLET_RUNTIME_NOTICES
  /usr/share/doc/mingw-w64-common/copyright
  /usr/share/doc/gcc-mingw-w64-base/copyright
  /usr/share/doc/libxxhash-dev/copyright
  CACHE STRING "The licence notices of the code linked into quillet.exe")

foreach(notice IN LISTS QUILLET_RUNTIME_NOTICES)
  if(NOT EXISTS ${notice})
    message(FATAL_ERROR "The licence notice ${notice} is missing: install mingw-w64-common, "
      "gcc-mingw-w64-base and libxxhash-dev, or name the notices of the code linked in in QUILLET_RUNTIME_NOTICES")
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${QUILLET_RUNTIME_NOTICES} ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${PROJECT_SOURCE_DIR}/LICENSE)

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

string(CONCAT notices "Notices of the code linked into quillet.exe\n\n"
  "quillet.exe holds, besides Quillet's own code (see LICENSE.txt), parts of\n"
  "the runtime of the toolchain that built it: the MinGW-w64 C runtime\n"
  "(mingw-w64-crt) and its POSIX threads library (winpthreads), and the GCC\n"
  "runtime libraries (libgcc and libstdc++, under the GCC Runtime Library\n"
  "Exception); and xxHash, whose XXH3 hash names the entries, compiled from\n"
  "the header of Debian's libxxhash-dev. Their copyright and licence notices\n"
  "follow, as those packages give them.\n")
foreach(notice IN LISTS QUILLET_RUNTIME_NOTICES)
  file(READ ${notice} text)
  string(APPEND notices "\n\n==== ${notice}\n\n${text}")
endforeach()
quillet_write_windows_text(${CMAKE_BINARY_DIR}/download/THIRD-PARTY-NOTICES.txt "${notices}")

install(TARGETS quillet RUNTIME DESTINATION .)
install(FILES ${CMAKE_BINARY_DIR}/download/README.txt ${CMAKE_BINARY_DIR}/download/LICENSE.txt
  ${CMAKE_BINARY_DIR}/download/THIRD-PARTY-NOTICES.txt DESTINATION .)
