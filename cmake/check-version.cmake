# Run as a test (cmake -DVERSION=... -DSOURCE=... -P): every place outside
# CMakeLists.txt that states the program's version states project()'s. The
# banner is the program's own text and is not a version statement.
function(expect_in file pattern)
  file(READ "${SOURCE}/${file}" text)
  string(REGEX MATCH "${pattern}" found "${text}")
  if(NOT found)
    message(SEND_ERROR "${file} does not state version ${VERSION} (${pattern})")
  endif()
endfunction()

# Every versioned file name a document gives is this version's.
function(expect_only_this_version file)
  file(READ "${SOURCE}/${file}" text)
  string(REGEX MATCHALL "quillet[_-][0-9]+\\.[0-9]+\\.[0-9]+" named "${text}")
  foreach(name IN LISTS named)
    if(NOT name MATCHES "[_-]${escaped}$")
      message(SEND_ERROR "${file} names ${name}, not version ${VERSION}")
    endif()
  endforeach()
endfunction()

string(REPLACE "." "\\." escaped "${VERSION}")
expect_in(quillet.1 "\\.TH QUILLET 1 [^\n]* \"Quillet ${escaped}\"")
expect_in(packaging/changelog "^quillet \\(${escaped}\\) ")
foreach(document README.md docs/packaging.md docs/windows.md packaging/windows/README.txt)
  if(EXISTS "${SOURCE}/${document}")
    expect_only_this_version(${document})
  endif()
endforeach()
