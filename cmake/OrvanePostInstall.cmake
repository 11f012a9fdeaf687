# Runs last in the install: writes the uninstall script, then registers what was installed. The
# registry is the one of $ORVANE_MACHINE_DIR (default /var/lib/orvane). With DESTDIR it is the staged
# copy of it under DESTDIR and every value names the final path, without DESTDIR: the staged tree is
# what a package ships, and the machine's registry never names files that lie in the stage. Every
# program run here was written by this install (the first step refused folders others could fill).
set(_destdir "$ENV{DESTDIR}") # absolute since OrvanePreInstall.cmake
cmake_path(SET _dir NORMALIZE "${CMAKE_INSTALL_PREFIX}/${ORVANE_PROGRAM_DIR}")
if(_destdir STREQUAL "")
  file(REAL_PATH "${_dir}" _dir)
endif()
set(_here "${_destdir}${_dir}")
set(_lib "${_dir}/${ORVANE_REGISTERED_LIBRARY}")
set(_machine "${_destdir}${ORVANE_MACHINE}")
set(ENV{ORVANE_MACHINE_DIR} "${_machine}")
set(_server "CLSID\\${ORVANE_CLASS_ID}\\InprocServer32")

# Removes the installed files and the folders the install created, for a failure before the
# uninstall script exists.
function(_orvane_undo_files)
  foreach(_f IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    file(REMOVE "${_destdir}${_f}")
  endforeach()
  set(_dirs ${ORVANE_CREATED_DIRS} "${_dir}/RootCA" "${_dir}")
  list(SORT _dirs ORDER DESCENDING) # deepest first
  foreach(_d IN LISTS _dirs)
    file(GLOB _inside "${_destdir}${_d}/*" "${_destdir}${_d}/.*")
    if(IS_DIRECTORY "${_destdir}${_d}" AND NOT IS_SYMLINK "${_destdir}${_d}" AND NOT _inside)
      file(REMOVE "${_destdir}${_d}")
    endif()
  endforeach()
endfunction()

# The values the registration writes, so that the uninstall removes them without the library.
execute_process(COMMAND "${ORVANE_INSTALL_CHECK}" registration "${_here}/orvane-shell" "${_here}/${ORVANE_REGISTERED_LIBRARY}"
                OUTPUT_VARIABLE _values RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR _values STREQUAL "")
  _orvane_undo_files()
  message(FATAL_ERROR "Cannot register ${_lib}: its registration fails even in an empty registry. "
                      "The installed files were removed again.")
endif()
string(REGEX REPLACE "([^\n]+)" "  del \\1 || return 1" _unregister "${_values}")

# Text in single quotes for sh.
function(_orvane_quote out text)
  string(REPLACE "'" "'\\''" text "${text}")
  set(${out} "'${text}'" PARENT_SCOPE)
endfunction()

# Files go by the manifest (final paths); the extension is shared by every install of the machine;
# the uninstall's own tools go last.
set(_files "")
set(_extensions "")
set(_tools "")
set(_dirs ${ORVANE_CREATED_DIRS} "${_dir}/RootCA" "${_dir}")
cmake_path(SET _prefixdir NORMALIZE "${CMAKE_INSTALL_PREFIX}/${ORVANE_PROGRAM_DIR}")
foreach(_f IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  get_filename_component(_d "${_f}" DIRECTORY)
  _orvane_quote(_q "${_f}")
  if(ORVANE_EXTENSION_DIR AND _d STREQUAL ORVANE_EXTENSION_DIR)
    string(APPEND _extensions " ${_q}")
    continue()
  endif()
  get_filename_component(_n "${_f}" NAME)
  if(_d STREQUAL _prefixdir AND _n MATCHES "^orvane-(reg|shell)$")
    string(APPEND _tools " ${_q}")
    continue()
  endif()
  string(APPEND _files " \\\n  ${_q}")
  # Folders inside the program folder that held it.
  string(FIND "${_d}/" "${_prefixdir}/" _at)
  while(_at EQUAL 0 AND NOT _d STREQUAL _prefixdir AND NOT _d STREQUAL "/")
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

string(MD5 _record "${_dir}")
_orvane_quote(_qdir "${_dir}")
_orvane_quote(_qlib "${_lib}")
_orvane_quote(_qname "${ORVANE_REGISTERED_LIBRARY}")
_orvane_quote(_qserver "${_server}")
set(_script "${_here}/orvane-uninstall")
file(WRITE "${_script}" "#!/bin/sh
# Undoes the install. While the context-menu entry names this install, it hands the entry to
# another install of the machine when one is left, or removes the values the registration wrote
# (no library is loaded for that); \"InstallPath\" goes while it names this install. Only when the
# registry is done does it remove the installed files (the shared GNOME Files extension only when
# no install is registered any more), then its own tools and itself, and the folders the install
# created, once empty. When it cannot finish it says what is left, exits 1 and can be run again.
# Run from a staged tree it undoes the staged install in the staged registry. Uses the registry
# of $ORVANE_MACHINE_DIR (default /var/lib/orvane), as the install did, and holds the machine
# folder's lock, as the install does, for its whole run.
dir=${_qdir}
lib=${_qlib}
name=${_qname}
server=${_qserver}
record=${_record}
here=$(cd -- \"$(dirname -- \"$0\")\" && pwd -P) || exit 1
if [ \"$here\" -ef \"$dir\" ]; then
  root=
else
  case $here in
  *\"$dir\") root=\${here%\"$dir\"} ;;
  *) echo \"orvane-uninstall: $here is neither $dir nor a staged copy of it\" >&2; exit 1 ;;
  esac
fi
machine=\${ORVANE_MACHINE_DIR:-/var/lib/orvane}
case $machine in
/*) ;;
*) echo \"orvane-uninstall: ORVANE_MACHINE_DIR is not an absolute path: $machine\" >&2; exit 1 ;;
esac
ORVANE_MACHINE_DIR=$root$machine
export ORVANE_MACHINE_DIR
mdir=$ORVANE_MACHINE_DIR
reg=$here/orvane-reg
left() {
  echo \"orvane-uninstall: $1. What is left of the install stays in $root$dir; run this again once that is mended.\" >&2
  exit 1
}
[ -x \"$reg\" ] || left \"the registry tool $reg is missing, so the registry cannot be undone\"
if [ -d \"$mdir\" ]; then
  lock=$(cd -P -- \"$mdir\" && pwd) && exec 9<\"$lock\" || left \"cannot open the machine folder $mdir\"
  flock -w 600 9 || left \"another install or uninstall holds $mdir\"
fi
q() {
  \"$reg\" query \"$@\" 2>/dev/null
}
del() {
  \"$reg\" delete \"$@\"
}
unregister() {
${_unregister}
}
cur=$(q HKCR \"$server\" '')
handed=
if [ \"$cur\" = \"$lib\" ] || [ \"$cur\" = \"$here/$name\" ]; then
  other=
  for f in \"$mdir/installs/\"*; do
    [ -f \"$f\" ] && [ \"\${f##*/}\" != \"$record\" ] || continue
    d=$(cat -- \"$f\" && echo x) || continue
    d=\${d%x}
    if [ \"$d\" != \"$dir\" ] && [ -f \"$root$d/$name\" ]; then
      other=$d
      break
    fi
  done
  if [ -n \"$other\" ]; then
    \"$reg\" relocate HKCR '' \"\${cur%/*}\" \"$other\" && [ \"$(q HKCR \"$server\" '')\" = \"$other/$name\" ] &&
      \"$reg\" set HKLM 'SOFTWARE\\Tolvex' InstallPath \"$other\" ||
      left \"the context-menu entry could not be handed to the install in $other\"
    echo \"orvane-uninstall: the context-menu entry now uses the install in $other\"
    handed=1
  else
    unregister || left \"the registration of $lib could not be removed\"
  fi
fi
if [ \"$(q HKLM 'SOFTWARE\\Tolvex' InstallPath)\" = \"$dir\" ]; then
  del HKLM 'SOFTWARE\\Tolvex' InstallPath || left \"\\\"InstallPath\\\" could not be removed\"
fi
cur=$(q HKCR \"$server\" '')
[ \"$cur\" != \"$lib\" ] || left \"the registry still names $lib\"
rm -f -- \"$mdir/installs/$record\" || left \"the note of this install in $mdir/installs could not be removed\"
removed=
failed=
gone() {
  for f do
    if [ -e \"$root$f\" ] || [ -L \"$root$f\" ]; then
      if rm -f -- \"$root$f\"; then removed=1; else failed=1; fi
    fi
  done
}
gone${_files}
if [ -z \"$cur\" ]; then
  gone${_extensions}
elif [ -z \"$handed\" ]; then
  echo \"orvane-uninstall: the GNOME Files extension stays, the context-menu entry is registered for $cur\"
fi
[ -z \"$failed\" ] || left \"some files could not be removed\"
gone${_tools}
[ -z \"$failed\" ] || left \"the registry tools could not be removed\"
rm -f -- \"$here/orvane-uninstall\" || left \"this script could not remove itself\"
for d in${_qdirs}
do
  rmdir -- \"$root$d\" 2>/dev/null
done
exit 0
")
file(CHMOD "${_script}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

execute_process(COMMAND "${_here}/orvane-reg" set HKLM "SOFTWARE\\Tolvex" InstallPath "${_dir}"
                RESULT_VARIABLE _rc)
if(_rc EQUAL 0)
  execute_process(COMMAND "${_here}/orvane-shell" regsvr "${_here}/${ORVANE_REGISTERED_LIBRARY}" RESULT_VARIABLE _rc)
endif()
if(_rc EQUAL 0 AND NOT _destdir STREQUAL "")
  # The library registered the place it was loaded from, the stage (its class and type library).
  execute_process(COMMAND "${_here}/orvane-reg" relocate HKCR "" "${_here}" "${_dir}" RESULT_VARIABLE _rc)
endif()
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Cannot register ${_lib} in ${_machine}/registry (run the install as root, or set "
                      "ORVANE_MACHINE_DIR). The installed files stay; remove them with ${_script}.")
endif()
# Noted for the uninstall of another install, which hands the entry to this one.
file(WRITE "${_machine}/installs/${_record}" "${_dir}")
file(CHMOD "${_machine}/installs/${_record}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
message(STATUS "Registered: ${_lib} in ${_machine}/registry")
message(STATUS "Uninstall with: ${_script}")
