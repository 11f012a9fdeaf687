# Runs first in the install, before anything is written: makes DESTDIR absolute, refuses a program
# folder the context-menu entry could not use, notes the folders the install is about to create
# (the uninstall removes them once empty) and makes them, and the machine's data folder, 0755.

set(_open_dir OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

function(_orvane_missing_dirs out dir destdir)
  set(_found "")
  cmake_path(SET _d NORMALIZE "${dir}")
  string(REGEX REPLACE "(.)/$" "\\1" _d "${_d}")
  while(NOT _d STREQUAL "/" AND NOT EXISTS "${destdir}${_d}" AND NOT IS_SYMLINK "${destdir}${_d}")
    list(APPEND _found "${_d}")
    get_filename_component(_d "${_d}" DIRECTORY)
  endwhile()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()

# A relative DESTDIR would be taken against whatever folder each later step runs in.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  execute_process(COMMAND pwd -P OUTPUT_VARIABLE _cwd OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(_destdir "$ENV{DESTDIR}" ABSOLUTE BASE_DIR "${_cwd}")
  string(REGEX REPLACE "/+$" "" _destdir "${_destdir}")
  set(ENV{DESTDIR} "${_destdir}")
endif()
set(_destdir "$ENV{DESTDIR}")

# The entry reads "InstallPath" only up to 255 characters (UTF-16 code units); with a longer one it
# would start whatever "Orvane" comes first on PATH. Counted from the UTF-8 bytes: one unit per lead
# byte, two for a four-byte sequence.
cmake_path(SET _dir NORMALIZE "${CMAKE_INSTALL_PREFIX}/${ORVANE_PROGRAM_DIR}")
string(HEX "${_dir}" _hex)
string(REGEX MATCHALL ".." _bytes "${_hex}")
list(FILTER _bytes EXCLUDE REGEX "^[89ab]")
set(_four "${_bytes}")
list(FILTER _four INCLUDE REGEX "^f")
list(LENGTH _bytes _units)
list(LENGTH _four _extra)
math(EXPR _units "${_units} + ${_extra}")
if(_units GREATER 255)
  message(FATAL_ERROR "The program folder ${_dir} is ${_units} characters long: the context-menu entry "
                      "takes its folder from \"InstallPath\", which holds at most 255. Nothing was installed; "
                      "choose a shorter prefix.")
endif()

set(_machine "$ENV{ORVANE_MACHINE_DIR}")
if(_machine STREQUAL "")
  set(_machine /var/lib/orvane)
endif()
# The install's folders (those of installed targets would follow the umask) and the machine's data
# folder are read by every user; those that are new are noted for the uninstall.
set(ORVANE_CREATED_DIRS "")
set(_wanted "${CMAKE_INSTALL_PREFIX}/bin" "${_dir}/RootCA" "${_machine}/registry")
if(ORVANE_EXTENSION_DIR)
  list(APPEND _wanted "${ORVANE_EXTENSION_DIR}")
endif()
foreach(_w IN LISTS _wanted)
  _orvane_missing_dirs(_new "${_w}" "${_destdir}")
  list(APPEND ORVANE_CREATED_DIRS ${_new})
  list(REVERSE _new)
  foreach(_d IN LISTS _new)
    file(MAKE_DIRECTORY "${_destdir}${_d}")
    file(CHMOD "${_destdir}${_d}" DIRECTORY_PERMISSIONS ${_open_dir})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES ORVANE_CREATED_DIRS)
# The program folder is the install's own: one left private by an earlier install is opened again.
foreach(_d "${_dir}" "${_dir}/RootCA")
  if(NOT IS_SYMLINK "${_destdir}${_d}")
    file(CHMOD "${_destdir}${_d}" DIRECTORY_PERMISSIONS ${_open_dir})
  endif()
endforeach()
