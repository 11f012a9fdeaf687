# Install rules that run before any file goes in (included before the subdirectories, so that their
# rules come first in the install).

# Installed folders are 0755 whatever root's umask (installed files get explicit modes anyway).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Names the install needs at install time, written at generate time by OrvaneInstall.cmake.
install(CODE "include(\"${CMAKE_BINARY_DIR}/OrvaneInstallPlaces.cmake\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/OrvanePreInstall.cmake)
