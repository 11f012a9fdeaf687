# What the install and the uninstall hand the worker: the prefix, the stage and the machine folder
# as one absolute path each, and every name the build installs. Every argument reaches the worker
# as the hex digits of its bytes (after "--hex"): CMake keeps a list whole inside "[...]", so a
# path holding "[" would otherwise merge with every argument after it.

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
  message(FATAL_ERROR "${what} \"${path}\" ${_why}. ${_orvane_nothing}; choose another.")
endfunction()

# _orvane_hex(<list> <argument>...): appends each argument, as hex digits, to <list>. Read one by
# one from ARGV<n>: ARGN is itself a list, which "[" would keep from splitting.
function(_orvane_hex out)
  set(_list "${${out}}")
  math(EXPR _last "${ARGC} - 1")
  foreach(_i RANGE 1 ${_last})
    string(HEX "${ARGV${_i}}" _h)
    list(APPEND _list "${_h}")
  endforeach()
  set(${out} "${_list}" PARENT_SCOPE)
endfunction()

# Sets _machine, _destdir (absolute, without a trailing "/"; empty for none) and _dir, the program
# folder, refusing what the worker could not take.
macro(_orvane_places)
  _orvane_refuse_path("The prefix" "${CMAKE_INSTALL_PREFIX}")
  set(_machine "$ENV{ORVANE_MACHINE_DIR}")
  if(_machine STREQUAL "")
    set(_machine /var/lib/orvane)
  endif()
  _orvane_refuse_path("ORVANE_MACHINE_DIR" "${_machine}")
  cmake_path(SET _machine NORMALIZE "${_machine}")
  string(REGEX REPLACE "(.)/$" "\\1" _machine "${_machine}")

  # A relative DESTDIR is taken from the folder of the install.
  set(_destdir "")
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    execute_process(COMMAND pwd -P OUTPUT_VARIABLE _cwd OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(_destdir "$ENV{DESTDIR}" ABSOLUTE BASE_DIR "${_cwd}")
    string(REGEX REPLACE "/+$" "" _destdir "${_destdir}")
    if(NOT _destdir STREQUAL "")
      _orvane_refuse_path("DESTDIR" "${_destdir}")
    endif()
  endif()
  cmake_path(SET _dir NORMALIZE "${CMAKE_INSTALL_PREFIX}/${ORVANE_PROGRAM_DIR}")
endmacro()

# Sets _args: the worker's settings and entries (final paths, without the stage), in hex.
macro(_orvane_worker_args)
  string(MD5 _record "${_dir}")
  set(_args "")
  _orvane_hex(_args prefix "${CMAKE_INSTALL_PREFIX}" machine "${_machine}" program-dir "${_dir}"
              library "${ORVANE_REGISTERED_LIBRARY}" class "${ORVANE_CLASS_ID}" shell "${ORVANE_BUILT_SHELL}"
              build-library "${ORVANE_BUILT_LIBRARY}" record "${_record}")
  if(NOT _destdir STREQUAL "")
    _orvane_hex(_args destdir "${_destdir}")
  endif()
  foreach(_f IN LISTS ORVANE_PROGRAMS ORVANE_LIBRARIES)
    get_filename_component(_n "${_f}" NAME)
    _orvane_hex(_args file "${_f}" "${_dir}/${_n}" 755)
  endforeach()
  _orvane_hex(_args folder "${_dir}/RootCA")
  # A catalogue of the source tree goes with the program; without one the folder stays empty.
  if(IS_DIRECTORY "${ORVANE_SOURCE_DIR}/RootCA")
    file(GLOB_RECURSE _catalogue LIST_DIRECTORIES false RELATIVE "${ORVANE_SOURCE_DIR}/RootCA" "${ORVANE_SOURCE_DIR}/RootCA/*")
    foreach(_f IN LISTS _catalogue)
      _orvane_hex(_args file "${ORVANE_SOURCE_DIR}/RootCA/${_f}" "${_dir}/RootCA/${_f}" 644)
    endforeach()
  endif()
  # Commands on PATH: links into the program folder (the program finds its folder through the link).
  foreach(_link Orvane orvane-shell orvane-certstore)
    set(_target ${_link})
    if(_link STREQUAL orvane-certstore)
      set(_target certstore)
    endif()
    _orvane_hex(_args link "../${ORVANE_PROGRAM_DIR}/${_target}" "${CMAKE_INSTALL_PREFIX}/bin/${_link}")
  endforeach()
  if(ORVANE_EXTENSION_DIR)
    _orvane_hex(_args extension-dir "${ORVANE_EXTENSION_DIR}")
    get_filename_component(_n "${ORVANE_EXTENSION_FILE}" NAME)
    _orvane_hex(_args file "${ORVANE_EXTENSION_FILE}" "${ORVANE_EXTENSION_DIR}/${_n}" 755)
  endif()
endmacro()
