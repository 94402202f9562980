# Run by cpack after it made the Debian package: CPack writes no Built-Using
# field, so the package is unpacked, given the field and packed again by
# dpkg-deb, with its files owned by root as before.
file(READ "${CPACK_QUILLET_BUILT_USING}" built_using)
string(STRIP "${built_using}" built_using)
if(built_using STREQUAL "")
  return()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(unpacked "${package}.unpacked")
  file(REMOVE_RECURSE "${unpacked}")
  execute_process(COMMAND dpkg-deb -R "${package}" "${unpacked}" COMMAND_ERROR_IS_FATAL ANY)
  # The field joins the one paragraph, which CPack ends with an empty line.
  file(READ "${unpacked}/DEBIAN/control" control)
  string(STRIP "${control}" control)
  file(WRITE "${unpacked}/DEBIAN/control" "${control}\nBuilt-Using: ${built_using}\n")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${unpacked}" "${package}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${unpacked}")
endforeach()
