# Windows shows a DLL's or a program's version and purpose in its properties, and
# installers and hosts compare versions by it: each binary carries a VERSIONINFO
# resource, compiled by windres from one template and the project's version. No
# company is named: the holder of the copyright in LICENSE is all there is to name.
set(ZRAW_VERSION_INFO_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version-info.rc.in)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../LICENSE ZRAW_RC_COPYRIGHT
     REGEX "^Copyright " LIMIT_COUNT 1)

# zraw_add_version_info(TARGET DESCRIPTION): the resource in TARGET's file (Windows
# only), DESCRIPTION its FileDescription.
function(zraw_add_version_info target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(ZRAW_RC_FILE_TYPE VFT_APP)
  else()
    set(ZRAW_RC_FILE_TYPE VFT_DLL)
  endif()
  # Windows' four numbers: the project's three and a build number of 0.
  set(ZRAW_RC_NUMBERS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(ZRAW_RC_TARGET ${target})
  set(ZRAW_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  configure_file(${ZRAW_VERSION_INFO_TEMPLATE} ${rc}.in @ONLY)
  # The file's own name, whatever OUTPUT_NAME, PREFIX and SUFFIX make of it.
  file(GENERATE OUTPUT ${rc} INPUT ${rc}.in)
  target_sources(${target} PRIVATE ${rc})
endfunction()
