# The Windows programs' resources: the product icon, drawn at build time from
# resources/logo.svg, and a version block, compiled with windres.
#
#   clipwell_windows_resources(TARGET <target>
#                              DESCRIPTION "<FileDescription>"
#                              ORIGINAL_FILENAME "<name>.exe"
#                              [MANIFEST <file>])
#
# Gives <target> the icon group 1 (clipwell.ico: 16, 24, 32, 48, 64 and 256
# pixels), a VERSIONINFO block (company, product name, version from the
# project, the description and original file name given) and, when asked, a
# side-by-side manifest (resource 1 of type 24). Does nothing on other
# platforms, so callers need no if(WIN32) of their own.
#
# The icon itself is ${CLIPWELL_ICON_FILE}, made by the target clipwell_icon,
# for anything else that wants it.
#
# Include it in every folder whose CMakeLists.txt calls the function: the RC
# language is enabled per folder; the icon's rule is made once, by the first.
include_guard(DIRECTORY)

set(CLIPWELL_COMPANY_NAME "Velantra" CACHE STRING "Company written into the programs' version blocks")
set(CLIPWELL_PRODUCT_NAME "Velantra Clipwell" CACHE STRING "Product name written into the programs' version blocks")
set(CLIPWELL_LOGO_SVG "${PROJECT_SOURCE_DIR}/resources/logo.svg")
set(CLIPWELL_ICON_FILE "${CMAKE_BINARY_DIR}/resources/clipwell.ico")
set(CLIPWELL_ICON_SIZES 16 24 32 48 64 256)

if(WIN32)
  enable_language(RC)
endif()
if(WIN32 AND NOT TARGET clipwell_icon)
  find_program(CLIPWELL_RSVG_CONVERT rsvg-convert REQUIRED)  # Debian: librsvg2-bin
  find_program(CLIPWELL_ICOTOOL icotool REQUIRED)            # Debian: icoutils

  set(_dir "${CMAKE_BINARY_DIR}/resources")
  set(_pngs "")
  set(_commands "")
  foreach(size IN LISTS CLIPWELL_ICON_SIZES)
    set(_png "${_dir}/logo-${size}.png")
    list(APPEND _pngs "${_png}")
    list(APPEND _commands COMMAND "${CLIPWELL_RSVG_CONVERT}" -w ${size} -h ${size} -o "${_png}" "${CLIPWELL_LOGO_SVG}")
  endforeach()
  # 16 to 64 as bitmaps for every Windows version; 256 as a PNG entry, as
  # Windows keeps large icons.
  list(FILTER _pngs EXCLUDE REGEX "-256\\.png$")
  add_custom_command(
    OUTPUT "${CLIPWELL_ICON_FILE}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_dir}"
    ${_commands}
    COMMAND "${CLIPWELL_ICOTOOL}" -c -o "${CLIPWELL_ICON_FILE}" ${_pngs} --raw=${_dir}/logo-256.png
    DEPENDS "${CLIPWELL_LOGO_SVG}"
    COMMENT "Drawing the product icon from resources/logo.svg"
    VERBATIM)
  add_custom_target(clipwell_icon DEPENDS "${CLIPWELL_ICON_FILE}")
endif()

function(clipwell_windows_resources)
  cmake_parse_arguments(A "" "TARGET;DESCRIPTION;ORIGINAL_FILENAME;MANIFEST;COMPANY;FILE_VERSION;PRODUCT_VERSION" "" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  if(NOT A_TARGET OR NOT A_DESCRIPTION OR NOT A_ORIGINAL_FILENAME)
    message(FATAL_ERROR "clipwell_windows_resources needs TARGET, DESCRIPTION and ORIGINAL_FILENAME")
  endif()
  # The text fields are written into a C-like string: no quote or backslash.
  foreach(field DESCRIPTION ORIGINAL_FILENAME)
    if(A_${field} MATCHES "[\"\\\\]")
      message(FATAL_ERROR "clipwell_windows_resources: ${field} may not hold quotes or backslashes")
    endif()
  endforeach()

  # A program may carry a version block of its own (the application's is
  # 1.0.0.0 / "1.0.0", apart from its own version text).
  if(NOT A_COMPANY)
    set(A_COMPANY "${CLIPWELL_COMPANY_NAME}")
  endif()
  if(NOT A_FILE_VERSION)
    set(A_FILE_VERSION "${PROJECT_VERSION}")
  endif()
  if(NOT A_PRODUCT_VERSION)
    set(A_PRODUCT_VERSION "${PROJECT_VERSION}")
  endif()
  string(REPLACE "." ";" parts "${A_FILE_VERSION}.0.0.0")
  list(GET parts 0 major)
  list(GET parts 1 minor)
  list(GET parts 2 patch)
  list(GET parts 3 build)
  set(manifest_line "")
  set(depends "${CLIPWELL_ICON_FILE}")
  if(A_MANIFEST)
    get_filename_component(manifest "${A_MANIFEST}" ABSOLUTE)
    set(manifest_line "1 24 \"${manifest}\"")
    list(APPEND depends "${manifest}")
  endif()

  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${A_TARGET}_resources.rc")
  file(CONFIGURE OUTPUT "${rc}" @ONLY CONTENT [=[
#pragma code_page(65001)
#include <winver.h>

1 ICON "@CLIPWELL_ICON_FILE@"
@manifest_line@

VS_VERSION_INFO VERSIONINFO
FILEVERSION @major@,@minor@,@patch@,@build@
PRODUCTVERSION @major@,@minor@,@patch@,@build@
FILEFLAGSMASK VS_FFI_FILEFLAGSMASK
FILEFLAGS 0
FILEOS VOS_NT_WINDOWS32
FILETYPE VFT_APP
FILESUBTYPE VFT2_UNKNOWN
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "041F04B0"
    BEGIN
      VALUE "CompanyName", "@A_COMPANY@"
      VALUE "FileDescription", "@A_DESCRIPTION@"
      VALUE "FileVersion", "@A_FILE_VERSION@"
      VALUE "InternalName", "@A_TARGET@"
      VALUE "LegalCopyright", "© @A_COMPANY@"
      VALUE "OriginalFilename", "@A_ORIGINAL_FILENAME@"
      VALUE "ProductName", "@CLIPWELL_PRODUCT_NAME@"
      VALUE "ProductVersion", "@A_PRODUCT_VERSION@"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x041F, 1200
  END
END
]=])
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${depends}")
  target_sources(${A_TARGET} PRIVATE "${rc}")
  add_dependencies(${A_TARGET} clipwell_icon)
endfunction()
