# Runs first in the install, before anything is written: refuses a prefix, DESTDIR or machine
# folder the later steps could not take as one absolute path, and a program folder the
# context-menu entry could not use; refuses a destination whose existing folders another user
# could write into; then notes the folders the install is about to create (the uninstall removes
# them once empty) and makes them, takes the machine-wide lock for the rest of the install, and
# brings the machine's data to its modes.

set(_open_dir OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# `dir` and the folders above it that do not exist yet, deepest first (`dir` is absolute).
function(_orvane_missing_dirs out dir destdir)
  set(_found "")
  cmake_path(SET _d NORMALIZE "${dir}")
  string(REGEX REPLACE "(.)/$" "\\1" _d "${_d}")
  while(NOT _d STREQUAL "/" AND NOT EXISTS "${destdir}${_d}" AND NOT IS_SYMLINK "${destdir}${_d}")
    list(APPEND _found "${_d}")
    get_filename_component(_up "${_d}" DIRECTORY)
    if(_up STREQUAL _d OR _up STREQUAL "")
      break()
    endif()
    set(_d "${_up}")
  endwhile()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()

# A path every later step takes as one absolute path: CMake splits a list at ";" and reads "\" as
# an escape in places, and a relative one would be taken against whatever folder a step runs in.
function(_orvane_refuse_path what path)
  if(NOT path MATCHES "^/")
    set(_why "is not an absolute path")
  elseif(path MATCHES "[;\\\\]")
    set(_why "holds \";\" or \"\\\", which CMake would not keep as one path")
  else()
    return()
  endif()
  message(FATAL_ERROR "${what} \"${path}\" ${_why}. Nothing was installed; choose another.")
endfunction()

_orvane_refuse_path("The prefix" "${CMAKE_INSTALL_PREFIX}")
set(_machine "$ENV{ORVANE_MACHINE_DIR}")
if(_machine STREQUAL "")
  set(_machine /var/lib/orvane)
endif()
_orvane_refuse_path("ORVANE_MACHINE_DIR" "${_machine}")
cmake_path(SET _machine NORMALIZE "${_machine}")
string(REGEX REPLACE "(.)/$" "\\1" _machine "${_machine}")
set(ORVANE_MACHINE "${_machine}") # for the last step

# A relative DESTDIR is taken from the folder of the install.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  execute_process(COMMAND pwd -P OUTPUT_VARIABLE _cwd OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(_destdir "$ENV{DESTDIR}" ABSOLUTE BASE_DIR "${_cwd}")
  string(REGEX REPLACE "/+$" "" _destdir "${_destdir}")
  if(NOT _destdir STREQUAL "")
    _orvane_refuse_path("DESTDIR" "${_destdir}")
  endif()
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

set(_wanted "${CMAKE_INSTALL_PREFIX}/bin" "${_dir}/RootCA" "${_machine}/registry" "${_machine}/installs")
if(ORVANE_EXTENSION_DIR)
  list(APPEND _wanted "${ORVANE_EXTENSION_DIR}")
endif()

# The entry loads the library and starts the program only when no one but root and their user
# could have written them or any folder above them; the install writes and runs nothing where
# that does not hold, so no one else can have put a file in its way.
# The machine folder and its data are the install's to mend (below), not to refuse.
set(_checked "${_destdir}${_machine}/..")
foreach(_w IN LISTS _wanted)
  string(FIND "${_w}" "${_machine}/" _at)
  if(NOT _at EQUAL 0)
    list(APPEND _checked "${_destdir}${_w}")
  endif()
endforeach()
execute_process(COMMAND "${ORVANE_INSTALL_CHECK}" folders ${_checked}
                RESULT_VARIABLE _rc ERROR_VARIABLE _why ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Refused: ${_why}. Nothing was installed. Every folder the install writes into, and "
                      "every folder above it, must be writable by its owner only (root or the user installing), "
                      "as the context-menu entry requires of its files; otherwise another user could put files "
                      "the install would ship or run. Choose another PREFIX (or DESTDIR), or take the write "
                      "permission off that folder (chmod g-w,o-w) if no one else needs it.")
endif()

# Data an older install left under another umask: hidden from the users, or open to their writes.
# Once mended it must pass the rule: data another user owns is not the install's to take over.
execute_process(COMMAND "${ORVANE_INSTALL_CHECK}" modes "${_destdir}${_machine}"
                RESULT_VARIABLE _rc ERROR_VARIABLE _why ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Refused: ${_why}. Nothing was installed: the machine data under ${_destdir}${_machine} "
                      "must belong to root (or the user installing) and be writable by its owner only.")
endif()

# The install's folders (those of installed targets would follow the umask) and the machine's data
# folder are read by every user; those that are new are noted for the uninstall.
set(ORVANE_CREATED_DIRS "")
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

# One install or uninstall at a time on a machine folder, for the whole run.
execute_process(COMMAND "${ORVANE_INSTALL_CHECK}" lock "${_destdir}${_machine}"
                RESULT_VARIABLE _rc ERROR_VARIABLE _why ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Cannot lock the machine folder: ${_why}")
endif()

# The program folder is the install's own: one left private by an earlier install is opened again.
foreach(_d "${_dir}" "${_dir}/RootCA")
  if(NOT IS_SYMLINK "${_destdir}${_d}")
    file(CHMOD "${_destdir}${_d}" DIRECTORY_PERMISSIONS ${_open_dir})
  endif()
endforeach()

# Every file is written anew, never kept because one of the same date was found in its place.
set(ENV{CMAKE_INSTALL_ALWAYS} 1)
