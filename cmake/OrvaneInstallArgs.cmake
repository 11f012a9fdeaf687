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
  set(_args "")
  _orvane_hex(_args prefix "${CMAKE_INSTALL_PREFIX}" machine "${_machine}" program-dir "${_dir}"
              library "${ORVANE_REGISTERED_LIBRARY}" class "${ORVANE_CLASS_ID}" shell "${ORVANE_BUILT_SHELL}"
              build-library "${ORVANE_BUILT_LIBRARY}")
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

# _orvane_shell_word(<var> <text>): <text> as one word a shell reads back as it is.
function(_orvane_shell_word out text)
  if(text MATCHES "^[A-Za-z0-9/._+=:,@-]+$")
    set(${out} "${text}" PARENT_SCOPE)
  else()
    string(REPLACE "'" "'\\''" text "${text}")
    set(${out} "'${text}'" PARENT_SCOPE)
  endif()
endfunction()

# _orvane_run_worker(<target> <argument>...): runs the build's worker with the hex arguments and
# ends the run with its own words when it fails: when it was killed, with the signal and the
# command that takes the work up again. The shell between gives a signal's number (128 + it).
# The uninstall speaks for itself, as the installed orvane-uninstall does; the install's words
# end CMake's run.
function(_orvane_run_worker target)
  set(_why "The ${target} stopped; it says above why, and what is left.")
  set(_capture "")
  if(target STREQUAL "install")
    set(_capture ERROR_VARIABLE _why ERROR_STRIP_TRAILING_WHITESPACE)
  endif()
  execute_process(COMMAND /bin/sh -c "\"$@\"" orvane-install "${ORVANE_INSTALL_WORKER}" --hex ${ARGN}
                  RESULT_VARIABLE _rc ${_capture})
  if(_rc EQUAL 0)
    return()
  endif()
  if(_rc MATCHES "^[0-9]+$" AND _rc GREATER 128)
    math(EXPR _signal "${_rc} - 128")
    set(_killed "killed by signal ${_signal}")
  elseif(NOT _rc MATCHES "^[0-9]+$")
    set(_killed "killed (${_rc})")
  endif()
  if(DEFINED _killed)
    _orvane_shell_word(_p "$ENV{PREFIX}")
    if("$ENV{PREFIX}" STREQUAL "")
      _orvane_shell_word(_p "${CMAKE_INSTALL_PREFIX}")
    endif()
    set(_again "make ${target} PREFIX=${_p}")
    foreach(_var DESTDIR ORVANE_MACHINE_DIR)
      if(NOT "$ENV{${_var}}" STREQUAL "")
        _orvane_shell_word(_w "$ENV{${_var}}")
        string(APPEND _again " ${_var}=${_w}")
      endif()
    endforeach()
    if(target STREQUAL "uninstall")
      set(_why "")
    endif()
    message(FATAL_ERROR "${_why}\nThe ${target}'s worker was ${_killed} before it finished; what it had done stays, and "
                        "running it again takes it up: ${_again}")
  endif()
  message(FATAL_ERROR "${_why}")
endfunction()
