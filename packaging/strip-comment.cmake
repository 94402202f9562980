# Run by cpack once the package's files are staged, before it packs them: the
# program's .comment section names only the compilers that built it and its
# libraries, which Debian's packages leave out, as lintian says.
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND objcopy --remove-section=.comment "${program}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
