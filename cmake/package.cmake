# The installation package. `cmake --install BUILD --prefix DIR` lays out an installation's files as the runtime's
# install reads them: the runtime and its render module, the data files and the manual beside it, the uninstall
# worker, the two launchers (in that order, the launcher last), then writes the manifest "program-files.json"
# with every installed file's size and SHA-256, in the order installed. CPack packs DIR into a .tar.gz.
# scripts/package does all of it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(CMAKE_INSTALL_MESSAGE NEVER)  # a thousand data files
# Never into the system by accident: an installation's layout belongs in a folder of its own.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set_property(CACHE CMAKE_INSTALL_PREFIX PROPERTY VALUE ${CMAKE_BINARY_DIR}/package)
endif()

# Names the package's manifest step reads besides the files.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package-names.json @ONLY CONTENT [[{
  "product": "@KORVEX_PRODUCT@",
  "version": "@KORVEX_DISPLAY_VERSION@",
  "execution_format": "@KORVEX_EXECUTION_FORMAT@"
}
]])

# korvex_install_program(<target> <install-relative file>): the layout's names are the programs' own names.
function(korvex_install_program target file)
  cmake_path(GET file FILENAME name)
  cmake_path(GET file PARENT_PATH folder)
  if(NOT name STREQUAL target)
    message(FATAL_ERROR "${file} is laid out from target ${target}, whose program is not named ${name}")
  endif()
  if(folder STREQUAL "")
    set(folder .)
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${folder})
endfunction()

cmake_path(GET KORVEX_RUNTIME_FILE PARENT_PATH program_folder)
korvex_install_program(KorvexRuntime ${KORVEX_RUNTIME_FILE})
install(TARGETS _korvex_render_native LIBRARY DESTINATION ${program_folder})
# The data files as cmake/data_files.py lists them at install time, the list the build's copy into bin/ takes:
# assets/ beside the runtime, the manual's files directly beside it.
install(CODE "set(korvex_python [[${Python3_EXECUTABLE}]])
set(korvex_source [[${PROJECT_SOURCE_DIR}]])
set(korvex_data_folder [[${program_folder}]])")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_data.cmake)
korvex_install_program(KorvexUninstallWorker ${KORVEX_WORKER_FILE})
korvex_install_program(Uninstall ${KORVEX_UNINSTALL_LAUNCHER_FILE})
korvex_install_program(Korvex ${KORVEX_LAUNCHER_FILE})
# The manifest last, over exactly the files this install wrote.
install(CODE "execute_process(COMMAND \"${Python3_EXECUTABLE}\" \"${PROJECT_SOURCE_DIR}/cmake/package_manifest.py\"
    \"${CMAKE_BINARY_DIR}/package-names.json\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\" \${CMAKE_INSTALL_MANIFEST_FILES}
  COMMAND_ERROR_IS_FATAL ANY)")

# What a package needs built.
add_custom_target(korvex_package_programs DEPENDS KorvexRuntime _korvex_render_native KorvexUninstallWorker Uninstall Korvex)

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME Korvex)
set(CPACK_PACKAGE_VENDOR ${KORVEX_COMPANY})
set(CPACK_PACKAGE_VERSION ${KORVEX_FILE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${KORVEX_BRAND}")
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
