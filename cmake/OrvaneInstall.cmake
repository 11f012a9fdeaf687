# Installation: the program and its helpers in <prefix>/lib/orvane (the program folder, with the
# root-certificate catalogue beside the program), links in <prefix>/bin, the file-manager
# extension where GNOME Files looks for extensions. Then the registry (with DESTDIR, the staged
# copy of the machine's): "InstallPath" and the context-menu library's registration, and an
# uninstall script beside the program that undoes both and removes every installed file.
set(ORVANE_PROGRAM_DIR lib/orvane)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/installcheck ${CMAKE_BINARY_DIR}/installcheck)
if(TARGET test_orvanelib_nautilus)
  add_dependencies(test_orvanelib_nautilus orvane-install-check)
endif()
set(_pd ${ORVANE_PROGRAM_DIR})

install(TARGETS orvane orvane-shell certstore orvane-reg RUNTIME DESTINATION ${_pd})
# Both builds of the context-menu library; the plain one is registered.
install(TARGETS OrvaneLib OrvaneLib64 LIBRARY DESTINATION ${_pd})
if(EXISTS ${CMAKE_SOURCE_DIR}/RootCA)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/RootCA DESTINATION ${_pd})
else()
  install(DIRECTORY DESTINATION ${_pd}/RootCA)
endif()

# Commands on PATH: links into the program folder (the program finds its folder through the link).
install(CODE "
  foreach(_link Orvane orvane-shell orvane-certstore)
    set(_target \${_link})
    if(_link STREQUAL orvane-certstore)
      set(_target certstore)
    endif()
    file(CREATE_LINK \"../${_pd}/\${_target}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${_link}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/bin/\${_link}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${_link}\")
  endforeach()
")

# Read by the first install step (OrvaneInstallBegin.cmake); the class is the context-menu library's.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/OrvaneInstallPlaces.cmake CONTENT "\
set(ORVANE_PROGRAM_DIR \"${_pd}\")
set(ORVANE_REGISTERED_LIBRARY \"$<TARGET_FILE_NAME:OrvaneLib64>\")
set(ORVANE_EXTENSION_DIR \"${ORVANE_NAUTILUS_EXTENSION_DIR}\")
set(ORVANE_CLASS_ID \"{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}\")
set(ORVANE_INSTALL_CHECK \"$<TARGET_FILE:orvane-install-check>\")
")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/OrvanePostInstall.cmake)
