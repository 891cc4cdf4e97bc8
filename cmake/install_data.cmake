# Part of the package's install (cmake/package.cmake sets korvex_python, korvex_source and korvex_data_folder):
# the data files as git lists them now, not when CMake configured, so that `scripts/package --no-build` ships what
# the build's copy in bin/ holds. Each file written joins the install's list, which the manifest step reads.
execute_process(COMMAND "${korvex_python}" "${korvex_source}/cmake/data_files.py" install "${korvex_source}"
    "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${korvex_data_folder}"
  OUTPUT_VARIABLE korvex_written OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" korvex_written "${korvex_written}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${korvex_written})
