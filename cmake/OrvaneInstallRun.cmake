# The install, run by `cmake --install`: refuses a prefix, DESTDIR or machine folder the worker
# could not take as one absolute path, and a program folder the context-menu entry could not use;
# refuses a destination whose existing folders another user could write into, before anything is
# written; then hands the rest to the install's worker, which takes the machine's lock before it
# makes anything and does every step through the folders it checked.

include("${CMAKE_CURRENT_LIST_DIR}/OrvaneInstallArgs.cmake")
set(_orvane_nothing "Nothing was installed")
_orvane_places()

# The entry reads "InstallPath" only up to 255 characters (UTF-16 code units); with a longer one it
# would start whatever "Orvane" comes first on PATH. Counted from the UTF-8 bytes: one unit per lead
# byte, two for a four-byte sequence.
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

# The entry loads the library and starts the program only when no one but root and their user
# could have written them or any folder above them; the install writes and runs nothing where
# that does not hold, so no one else can have put a file in its way. The worker holds every
# folder to the same rule again, on the descriptor it then writes through; this first look only
# refuses before anything is written. The machine folder and its data are the install's to mend,
# not to refuse.
set(_checked "")
_orvane_hex(_checked folders "${_destdir}${_machine}/.." "${_destdir}${CMAKE_INSTALL_PREFIX}/bin" "${_destdir}${_dir}/RootCA")
if(ORVANE_EXTENSION_DIR)
  _orvane_hex(_checked "${_destdir}${ORVANE_EXTENSION_DIR}")
endif()
_orvane_run_worker(install ${_checked})

# What goes where: final paths, without DESTDIR.
_orvane_worker_args()
set(_command "")
_orvane_hex(_command install --)
_orvane_run_worker(install ${_command} ${_args})
