# Run at install time on Windows, after every other install rule (the top-level
# CMakeLists.txt adds it last): each installed DLL and program keeps its code and loses
# its DWARF, which goes to debug/NAME.debug under the prefix, and a .gnu_debuglink names
# that file (with its CRC) so that gdb and objdump find it again. On the installed files,
# so that `cmake --install` and CPack's packages both get it.
#
# Set before it runs: ZRAW_OBJCOPY, ZRAW_OBJDUMP (the cross tools of the build).
if(NOT ZRAW_OBJCOPY OR NOT ZRAW_OBJDUMP)
  message(STATUS "No objcopy/objdump for the target: the binaries keep their debug information")
  return()
endif()
set(zraw_prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(zraw_debug_dir "${zraw_prefix}/debug")
foreach(zraw_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  if(NOT zraw_file MATCHES "\\.(dll|exe)$" OR NOT EXISTS "${zraw_file}")
    continue()
  endif()
  # A file that has none (installed again, up to date, or with --strip) keeps the
  # debug file made when it had.
  execute_process(COMMAND "${ZRAW_OBJDUMP}" -h "${zraw_file}" OUTPUT_VARIABLE zraw_sections
                  RESULT_VARIABLE zraw_status ERROR_QUIET)
  if(NOT zraw_status EQUAL 0 OR NOT zraw_sections MATCHES "\\.debug_info")
    continue()
  endif()
  get_filename_component(zraw_name "${zraw_file}" NAME)
  set(zraw_debug "${zraw_debug_dir}/${zraw_name}.debug")
  file(MAKE_DIRECTORY "${zraw_debug_dir}")
  message(STATUS "Debug information: ${zraw_debug}")
  foreach(zraw_step "--only-keep-debug;${zraw_file};${zraw_debug}"
                    "--strip-all;${zraw_file}"
                    "--add-gnu-debuglink=${zraw_debug};${zraw_file}")
    execute_process(COMMAND "${ZRAW_OBJCOPY}" ${zraw_step} RESULT_VARIABLE zraw_status)
    if(NOT zraw_status EQUAL 0)
      message(FATAL_ERROR "objcopy ${zraw_step} failed (${zraw_status})")
    endif()
  endforeach()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${zraw_debug}")
endforeach()
