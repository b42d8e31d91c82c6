# LibRaw, libtiff and LittleCMS for Windows builds, as scripts/build-windows-deps.sh
# installs them into the prefix ZRAW_WINDOWS_DEPS names: static libraries, so that
# what links them needs no DLL beside it. The imported targets carry the names that
# pkg_check_modules gives the Linux build's copies in edsdk/CMakeLists.txt, so that the
# targets linking them read the same on both systems:
#   PkgConfig::EDSDK_LIBRAW   LibRaw, reentrant (the Linux libraw_r)
#   PkgConfig::EDSDK_TIFF     libtiff-4
#   PkgConfig::EDSDK_LCMS     lcms2
# with EDSDK_LIBRAW_VERSION, EDSDK_TIFF_VERSION and EDSDK_LCMS_VERSION as pkg-config
# would set them, and ZRAW_DCRAW_EMU, the dcraw_emu.exe built from the same LibRaw.
include_guard(GLOBAL)
if(NOT WIN32)
  message(FATAL_ERROR "cmake/windows-deps.cmake is for Windows builds only")
endif()
if(NOT ZRAW_WINDOWS_DEPS)
  message(FATAL_ERROR "ZRAW_WINDOWS_DEPS is not set: the prefix that "
                      "scripts/build-windows-deps.sh installed into")
endif()
get_filename_component(_zraw_deps "${ZRAW_WINDOWS_DEPS}" ABSOLUTE)

foreach(_zraw_file lib/libraw_r.a lib/libtiff.a lib/liblcms2.a include/libraw/libraw.h
                   include/tiffio.h include/lcms2.h bin/dcraw_emu.exe)
  if(NOT EXISTS "${_zraw_deps}/${_zraw_file}")
    message(FATAL_ERROR "ZRAW_WINDOWS_DEPS=${ZRAW_WINDOWS_DEPS} has no ${_zraw_file}: "
                        "run scripts/build-windows-deps.sh ${_zraw_deps}")
  endif()
endforeach()

# The versions as the installed .pc files give them (the script writes LibRaw's).
foreach(_zraw_pair "LIBRAW;libraw_r" "TIFF;libtiff-4" "LCMS;lcms2")
  list(GET _zraw_pair 0 _zraw_name)
  list(GET _zraw_pair 1 _zraw_pc)
  file(STRINGS "${_zraw_deps}/lib/pkgconfig/${_zraw_pc}.pc" _zraw_version
       REGEX "^Version: " LIMIT_COUNT 1)
  string(REGEX REPLACE "^Version: *" "" EDSDK_${_zraw_name}_VERSION "${_zraw_version}")
endforeach()
# As the Linux build asks of pkg-config: 4.5 brings the per-handle error and warning
# handlers.
if(EDSDK_TIFF_VERSION VERSION_LESS 4.5)
  message(FATAL_ERROR "libtiff ${EDSDK_TIFF_VERSION} in ${_zraw_deps}: 4.5 or later needed")
endif()

if(NOT TARGET PkgConfig::EDSDK_LIBRAW)
  add_library(PkgConfig::EDSDK_LIBRAW STATIC IMPORTED)
  # libraw.h is included by its name alone, as on Linux (Cflags -I.../libraw).
  # LIBRAW_NODLL: where libraw.h would mark its API dllimport (compilers other than
  # mingw's gcc), the static library has no import stubs to match. Winsock supplies
  # ntohs and htons, which LibRaw's Windows build takes from it.
  set_target_properties(PkgConfig::EDSDK_LIBRAW PROPERTIES
    IMPORTED_LOCATION "${_zraw_deps}/lib/libraw_r.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_zraw_deps}/include/libraw;${_zraw_deps}/include"
    INTERFACE_COMPILE_DEFINITIONS LIBRAW_NODLL
    INTERFACE_LINK_LIBRARIES ws2_32)
  add_library(PkgConfig::EDSDK_TIFF STATIC IMPORTED)
  set_target_properties(PkgConfig::EDSDK_TIFF PROPERTIES
    IMPORTED_LOCATION "${_zraw_deps}/lib/libtiff.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_zraw_deps}/include")
  add_library(PkgConfig::EDSDK_LCMS STATIC IMPORTED)
  # lcms2.h declares its API dllimport only with CMS_DLL, which a static build leaves out.
  set_target_properties(PkgConfig::EDSDK_LCMS PROPERTIES
    IMPORTED_LOCATION "${_zraw_deps}/lib/liblcms2.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_zraw_deps}/include")
endif()
set(ZRAW_DCRAW_EMU "${_zraw_deps}/bin/dcraw_emu.exe")
message(STATUS "Windows dependencies from ${_zraw_deps}: LibRaw ${EDSDK_LIBRAW_VERSION}, "
               "libtiff ${EDSDK_TIFF_VERSION}, LittleCMS ${EDSDK_LCMS_VERSION}")
unset(_zraw_deps)
unset(_zraw_file)
unset(_zraw_pair)
unset(_zraw_name)
unset(_zraw_pc)
unset(_zraw_version)
