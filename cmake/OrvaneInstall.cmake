# Installation: the program and its helpers in <prefix>/lib/orvane (the program folder, with the
# root-certificate catalogue beside the program), links in <prefix>/bin, the file-manager
# extension where GNOME Files looks for extensions. Then the registry (with DESTDIR, the staged
# copy of the machine's): "InstallPath" and the context-menu library's registration, and the
# uninstall beside the program, with the record of what it undoes. The install's own worker
# (tools/install) does all of it through the folders it checked; CMake only hands it the names.
# `make uninstall` runs the same worker (OrvaneUninstallRun.cmake), never a file it installed.
set(ORVANE_PROGRAM_DIR lib/orvane)
if(TARGET test_orvanelib_nautilus)
  add_dependencies(test_orvanelib_nautilus orvane-install orvane-uninstall)
endif()

# Read by the install script (OrvaneInstallRun.cmake): what goes where, from the build.
set(_extension "")
if(TARGET orvane-nautilus)
  set(_extension "set(ORVANE_EXTENSION_DIR \"${ORVANE_NAUTILUS_EXTENSION_DIR}\")
set(ORVANE_EXTENSION_FILE \"$<TARGET_FILE:orvane-nautilus>\")")
endif()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/OrvaneInstallPlaces.cmake CONTENT "\
set(ORVANE_PROGRAM_DIR \"${ORVANE_PROGRAM_DIR}\")
set(ORVANE_PROGRAMS \"$<TARGET_FILE:orvane>\" \"$<TARGET_FILE:orvane-shell>\" \"$<TARGET_FILE:certstore>\" \"$<TARGET_FILE:orvane-reg>\" \"$<TARGET_FILE:orvane-uninstall>\")
set(ORVANE_LIBRARIES \"$<TARGET_FILE:OrvaneLib>\" \"$<TARGET_FILE:OrvaneLib64>\")
set(ORVANE_REGISTERED_LIBRARY \"$<TARGET_FILE_NAME:OrvaneLib64>\")
set(ORVANE_BUILT_LIBRARY \"$<TARGET_FILE:OrvaneLib64>\")
set(ORVANE_BUILT_SHELL \"$<TARGET_FILE:orvane-shell>\")
${_extension}
set(ORVANE_CLASS_ID \"{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}\")
set(ORVANE_INSTALL_WORKER \"$<TARGET_FILE:orvane-install>\")
set(ORVANE_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
")
install(CODE "include(\"${CMAKE_BINARY_DIR}/OrvaneInstallPlaces.cmake\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/OrvaneInstallRun.cmake)
