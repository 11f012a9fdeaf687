# `make uninstall`: cmake -D ORVANE_BUILD_DIR=<build> -P OrvaneUninstallRun.cmake, with PREFIX,
# DESTDIR and ORVANE_MACHINE_DIR in the environment as for the install. The build's own worker
# undoes the install; nothing of the destination is run.
include("${ORVANE_BUILD_DIR}/OrvaneInstallPlaces.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/OrvaneInstallArgs.cmake")
set(_orvane_nothing "Nothing was removed")
set(CMAKE_INSTALL_PREFIX "$ENV{PREFIX}")
if(CMAKE_INSTALL_PREFIX STREQUAL "")
  set(CMAKE_INSTALL_PREFIX /usr/local)
endif()
_orvane_places()
_orvane_worker_args()
set(_command "")
_orvane_hex(_command uninstall --)
_orvane_run_worker(uninstall ${_command} ${_args})
