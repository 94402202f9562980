# The distribution's hardening flags, as Debian builds its own packages: the
# stack protector, checked string and memory functions, and relocations made
# read-only at start (full RELRO with BIND_NOW). The program is a
# position-independent executable, static ones too, so that it keeps
# address-space randomisation. dpkg-buildflags gives the flags where it is installed; the
# same set stands in for it elsewhere. Only the hardening flags are taken:
# optimisation and debugging information stay with the build type.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
set(hardening_compile -fstack-protector-strong -D_FORTIFY_SOURCE=2 -Wformat -Werror=format-security)
set(hardening_link -Wl,-z,relro -Wl,-z,now)
if(DPKG_BUILDFLAGS)
  set(hardening_compile)
  set(hardening_link)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(flag IN LISTS flags)
      if(flag MATCHES "^-Wl,")
        list(APPEND hardening_link ${flag})
      elseif(flag MATCHES "^(-D_FORTIFY_SOURCE|-fstack-protector|-fstack-clash-protection|-fcf-protection|-Wformat|-Werror=format)")
        list(APPEND hardening_compile ${flag})
      endif()
    endforeach()
  endforeach()
endif()
# Said as this build uses them. Checked functions need the optimiser;
# without it the C library only warns, so a Debug build goes without them.
set(shown_compile ${hardening_compile})
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  list(FILTER shown_compile EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
endif()
list(JOIN shown_compile " " shown_compile)
list(JOIN hardening_link " " shown_link)
if(CMAKE_CONFIGURATION_TYPES)
  string(APPEND shown_compile " (without -D_FORTIFY_SOURCE in Debug)")
endif()
message(STATUS "Hardening: compiling with ${shown_compile}; linking with ${shown_link} -pie")
list(TRANSFORM hardening_compile REPLACE "^(-D_FORTIFY_SOURCE.*)$" "$<$<NOT:$<CONFIG:Debug>>:\\1>")
add_compile_options(${hardening_compile})
add_link_options(${hardening_link})
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_link_options(-pie)
set(QUILLET_STATIC_LINK -static-pie)
