# orvane_inproc_server(<target> SOURCES <files...> [LIBS <libs...>]): an in-process COM server, a
# shared library loaded with dlopen that exports DllGetClassObject, DllCanUnloadNow,
# DllRegisterServer, DllUnregisterServer and DllInstall (QV_COM_INPROC_SERVER_EXPORTS in one of
# its sources) and nothing else: its own code and the static libraries it links stay private, so
# a program that loads it never shares their globals.
set(QV_INPROC_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/inproc_exports.map CACHE INTERNAL "")

function(orvane_inproc_server target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${QV_INPROC_EXPORTS_MAP})
  target_link_libraries(${target} PRIVATE platform_com ${ARG_LIBS})
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${QV_INPROC_EXPORTS_MAP}"
    "LINKER:--exclude-libs,ALL"
    "LINKER:--no-undefined")
endfunction()
