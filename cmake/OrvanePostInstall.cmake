# Runs last in the install: registers what was installed and writes the uninstall script. The
# registry is the one of $ORVANE_MACHINE_DIR (default /var/lib/orvane). With DESTDIR it is the staged
# copy of it under DESTDIR and every value names the final path, without DESTDIR: the staged tree is
# what a package ships, and the machine's registry never names files that lie in the stage.
set(_destdir "$ENV{DESTDIR}") # absolute since OrvanePreInstall.cmake
cmake_path(SET _dir NORMALIZE "${CMAKE_INSTALL_PREFIX}/${ORVANE_PROGRAM_DIR}")
if(_destdir STREQUAL "")
  file(REAL_PATH "${_dir}" _dir)
endif()
set(_here "${_destdir}${_dir}")
set(_lib "${_dir}/${ORVANE_REGISTERED_LIBRARY}")
set(_machine "$ENV{ORVANE_MACHINE_DIR}")
if(_machine STREQUAL "")
  set(_machine /var/lib/orvane)
endif()
if(NOT _destdir STREQUAL "")
  set(ENV{ORVANE_MACHINE_DIR} "${_destdir}${_machine}")
endif()
set(_server "CLSID\\${ORVANE_CLASS_ID}\\InprocServer32")

execute_process(COMMAND "${_here}/orvane-reg" set HKLM "SOFTWARE\\Tolvex" InstallPath "${_dir}"
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Cannot write InstallPath into the registry (run the install as root, or set ORVANE_MACHINE_DIR)")
endif()
execute_process(COMMAND "${_here}/orvane-shell" regsvr "${_here}/${ORVANE_REGISTERED_LIBRARY}" RESULT_VARIABLE _rc)
if(_rc EQUAL 0 AND NOT _destdir STREQUAL "")
  # The library registered the place it was loaded from, the stage (its class and type library).
  execute_process(COMMAND "${_here}/orvane-reg" relocate HKCR "" "${_here}" "${_dir}" RESULT_VARIABLE _rc)
endif()
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Cannot register ${_lib} (run the install as root, or set ORVANE_MACHINE_DIR)")
endif()
message(STATUS "Registered: ${_lib} in $ENV{ORVANE_MACHINE_DIR}")

# Text in single quotes for sh.
function(_orvane_quote out text)
  string(REPLACE "'" "'\\''" text "${text}")
  set(${out} "'${text}'" PARENT_SCOPE)
endfunction()

# Files go by the manifest (final paths); the extension is shared by every install of the machine.
set(_files "")
set(_extensions "")
set(_dirs ${ORVANE_CREATED_DIRS} "${_dir}/RootCA" "${_dir}")
cmake_path(SET _prefixdir NORMALIZE "${CMAKE_INSTALL_PREFIX}/${ORVANE_PROGRAM_DIR}")
foreach(_f IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  get_filename_component(_d "${_f}" DIRECTORY)
  if(ORVANE_EXTENSION_DIR AND _d STREQUAL ORVANE_EXTENSION_DIR)
    _orvane_quote(_q "${_f}")
    string(APPEND _extensions " ${_q}")
    continue()
  endif()
  _orvane_quote(_q "${_f}")
  string(APPEND _files " \\\n  ${_q}")
  # Folders inside the program folder that held it.
  string(FIND "${_d}/" "${_prefixdir}/" _at)
  while(_at EQUAL 0 AND NOT _d STREQUAL _prefixdir)
    list(APPEND _dirs "${_d}")
    get_filename_component(_d "${_d}" DIRECTORY)
    string(FIND "${_d}/" "${_prefixdir}/" _at)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES _dirs)
list(SORT _dirs ORDER DESCENDING) # deepest first
set(_qdirs "")
foreach(_d IN LISTS _dirs)
  _orvane_quote(_q "${_d}")
  string(APPEND _qdirs " \\\n  ${_q}")
endforeach()

_orvane_quote(_qdir "${_dir}")
_orvane_quote(_qlib "${_lib}")
_orvane_quote(_qname "${ORVANE_REGISTERED_LIBRARY}")
_orvane_quote(_qserver "${_server}")
set(_script "${_here}/orvane-uninstall")
file(WRITE "${_script}" "#!/bin/sh
# Undoes the install: unregisters the context-menu library and removes \"InstallPath\" only while they
# name this install, removes the installed files (the shared GNOME Files extension only when no
# install is registered any more) and the folders the install created, once empty. Run from a staged
# tree it undoes the staged install in the staged registry. Uses the registry of $ORVANE_MACHINE_DIR
# (default /var/lib/orvane), as the install did.
dir=${_qdir}
lib=${_qlib}
server=${_qserver}
here=$(cd -- \"$(dirname -- \"$0\")\" && pwd -P) || exit 1
if [ \"$here\" -ef \"$dir\" ]; then
  root=
else
  case $here in
  *\"$dir\") root=\${here%\"$dir\"} ;;
  *) echo \"orvane-uninstall: $here is neither $dir nor a staged copy of it\" >&2; exit 1 ;;
  esac
fi
if [ -n \"$root\" ]; then
  ORVANE_MACHINE_DIR=$root\${ORVANE_MACHINE_DIR:-/var/lib/orvane}
  export ORVANE_MACHINE_DIR
fi
status=0
removed=
reg=$here/orvane-reg
if [ -x \"$reg\" ] && [ -x \"$here/orvane-shell\" ]; then
  if [ \"$(\"$reg\" query HKCR \"$server\" '' 2>/dev/null)\" = \"$lib\" ]; then
    if \"$here/orvane-shell\" unregsvr \"$here/\"${_qname}; then
      removed=1
    else
      echo \"orvane-uninstall: the library could not be unregistered\" >&2
      status=1
    fi
  fi
  if [ \"$(\"$reg\" query HKLM 'SOFTWARE\\Tolvex' InstallPath 2>/dev/null)\" = \"$dir\" ]; then
    \"$reg\" delete HKLM 'SOFTWARE\\Tolvex' InstallPath && removed=1 || status=1
  fi
  other=$(\"$reg\" query HKCR \"$server\" '' 2>/dev/null)
else
  echo \"orvane-uninstall: the registry tools are gone from $here; the registry is left as it is\" >&2
  other=unknown
fi
gone() {
  for f do
    if [ -e \"$root$f\" ] || [ -L \"$root$f\" ]; then
      rm -f -- \"$root$f\" && removed=1
    fi
  done
}
gone${_files}
if [ -z \"$other\" ]; then
  gone${_extensions}
else
  echo \"orvane-uninstall: the GNOME Files extension stays, the context-menu entry is registered for $other\"
fi
rm -f -- \"$here/orvane-uninstall\"
for d in${_qdirs}
do
  rmdir -- \"$root$d\" 2>/dev/null && removed=1
done
[ -n \"$removed\" ] || echo \"orvane-uninstall: nothing left to remove\"
exit $status
")
file(CHMOD "${_script}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
message(STATUS "Uninstall with: ${_script}")
