# The install, run by `cmake --install`: refuses a prefix, DESTDIR or machine folder the worker
# could not take as one absolute path, and a program folder the context-menu entry could not use;
# refuses a destination whose existing folders another user could write into, before anything is
# written; then hands the rest to the install's worker, which takes the machine's lock before it
# makes anything and does every step through the folders it checked.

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

set(_wanted "${CMAKE_INSTALL_PREFIX}/bin" "${_dir}/RootCA")
if(ORVANE_EXTENSION_DIR)
  list(APPEND _wanted "${ORVANE_EXTENSION_DIR}")
endif()

# The entry loads the library and starts the program only when no one but root and their user
# could have written them or any folder above them; the install writes and runs nothing where
# that does not hold, so no one else can have put a file in its way. The worker holds every
# folder to the same rule again, on the descriptor it then writes through; this first look only
# refuses before anything is written. The machine folder and its data are the install's to mend,
# not to refuse.
set(_checked "${_destdir}${_machine}/..")
foreach(_w IN LISTS _wanted)
  list(APPEND _checked "${_destdir}${_w}")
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

# What goes where: final paths, without DESTDIR. Empty values are left out (CMake drops them).
string(MD5 _record "${_dir}")
set(_args prefix "${CMAKE_INSTALL_PREFIX}" machine "${_machine}" program-dir "${_dir}"
          library "${ORVANE_REGISTERED_LIBRARY}" class "${ORVANE_CLASS_ID}" shell "${ORVANE_BUILT_SHELL}"
          build-library "${ORVANE_BUILT_LIBRARY}" record "${_record}")
if(NOT _destdir STREQUAL "")
  list(APPEND _args destdir "${_destdir}")
endif()
foreach(_f IN LISTS ORVANE_PROGRAMS ORVANE_LIBRARIES)
  get_filename_component(_n "${_f}" NAME)
  list(APPEND _args file "${_f}" "${_dir}/${_n}" 755)
endforeach()
list(APPEND _args folder "${_dir}/RootCA")
# A catalogue of the source tree goes with the program; without one the folder stays empty.
if(IS_DIRECTORY "${ORVANE_SOURCE_DIR}/RootCA")
  file(GLOB_RECURSE _catalogue LIST_DIRECTORIES false RELATIVE "${ORVANE_SOURCE_DIR}/RootCA" "${ORVANE_SOURCE_DIR}/RootCA/*")
  foreach(_f IN LISTS _catalogue)
    list(APPEND _args file "${ORVANE_SOURCE_DIR}/RootCA/${_f}" "${_dir}/RootCA/${_f}" 644)
  endforeach()
endif()
# Commands on PATH: links into the program folder (the program finds its folder through the link).
foreach(_link Orvane orvane-shell orvane-certstore)
  set(_target ${_link})
  if(_link STREQUAL orvane-certstore)
    set(_target certstore)
  endif()
  list(APPEND _args link "../${ORVANE_PROGRAM_DIR}/${_target}" "${CMAKE_INSTALL_PREFIX}/bin/${_link}")
endforeach()
if(ORVANE_EXTENSION_DIR)
  list(APPEND _args extension-dir "${ORVANE_EXTENSION_DIR}")
  get_filename_component(_n "${ORVANE_EXTENSION_FILE}" NAME)
  list(APPEND _args file "${ORVANE_EXTENSION_FILE}" "${ORVANE_EXTENSION_DIR}/${_n}" 755)
endif()

execute_process(COMMAND "${ORVANE_INSTALL_CHECK}" install -- ${_args}
                RESULT_VARIABLE _rc ERROR_VARIABLE _why ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${_why}")
endif()
