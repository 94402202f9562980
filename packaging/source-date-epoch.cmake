# Read by cpack before each generator runs (CPACK_PROJECT_CONFIG_FILE): the
# packages' times are those of the source, so that two builds of one source
# make the same package, byte for byte. SOURCE_DATE_EPOCH given in the
# environment wins; otherwise it is the time of the last commit, or, where
# the source is not a Git checkout (an unpacked release), the date of the
# changelog's latest entry. CPack's generators take the files' times and the
# archives' own from it.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
set(epoch "")
if(EXISTS "${CPACK_QUILLET_SOURCE_DIR}/.git")
  execute_process(COMMAND git -C "${CPACK_QUILLET_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_QUILLET_SOURCE_DIR}/packaging/changelog" -S Timestamp
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(epoch MATCHES "^[0-9]+$")
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
else()
  message(WARNING "Neither Git nor dpkg-parsechangelog gave the source's date: the package takes the time it is made, "
    "so two builds differ. Set SOURCE_DATE_EPOCH to make them alike.")
endif()
