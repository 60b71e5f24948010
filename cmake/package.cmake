# The Debian package of the Linux program:
#   cmake --build --preset linux --target package
# writes velantra-clipwell_<version>_<arch>.deb into the build folder (CPack's
# DEB generator). It holds the stripped velantra-clipwell (the build that the
# package manager updates), its desktop entry, icons drawn from
# resources/logo.svg, the AppStream page, the manual page, the copyright file
# and the changelog. Dependencies are dpkg-shlibdeps' answer plus ffmpeg, which
# the program runs but does not link; yt-dlp and the JavaScript runtime are
# fetched by the program into the user's data folder.
#
# resources/linux/changelog is the release's one record: its top entry gives
# the version (it must be the project's) and the date written into the
# AppStream release and the manual page.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(_src "${PROJECT_SOURCE_DIR}/resources/linux")
set(_out "${CMAKE_BINARY_DIR}/package")
set(_id "com.velantra.Clipwell")
set(_name "velantra-clipwell")

# The top entry of the changelog: "<name> (<version>) ..." and its trailer
# " -- <maintainer>  <day>, <dd> <Mon> <yyyy> <time> <zone>".
file(STRINGS "${_src}/changelog" _head LIMIT_COUNT 1)
file(STRINGS "${_src}/changelog" _trailers REGEX "^ -- ")
list(GET _trailers 0 _trailer)
if(NOT _head MATCHES "^${_name} \\(([^)]+)\\) " OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "resources/linux/changelog: the top entry must be ${_name} (${PROJECT_VERSION}), not: ${_head}")
endif()
if(NOT _trailer MATCHES "^ -- (.+ <[^>]+>)  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "resources/linux/changelog: cannot read the top entry's trailer: ${_trailer}")
endif()
set(CLIPWELL_PACKAGE_MAINTAINER "${CMAKE_MATCH_1}")
set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND _months "${CMAKE_MATCH_3}" _month)
math(EXPR _month "${_month} + 1")
if(_month LESS 10)
  set(_month "0${_month}")
endif()
set(_day "${CMAKE_MATCH_2}")
if(_day LESS 10)
  set(_day "0${_day}")
endif()
set(CLIPWELL_RELEASE_VERSION "${PROJECT_VERSION}")
set(CLIPWELL_RELEASE_DATE "${CMAKE_MATCH_4}-${_month}-${_day}")

configure_file("${_src}/${_id}.metainfo.xml.in" "${_out}/${_id}.metainfo.xml" @ONLY)
configure_file("${_src}/${_name}.1" "${_out}/${_name}.1" @ONLY)

# The icons in the sizes desktops ask for, drawn at build time (nothing built
# is committed), and gzip -9n for the manual page and changelog: without a
# name or time stamp the package's bytes depend on nothing but the sources.
find_program(CLIPWELL_RSVG_CONVERT rsvg-convert REQUIRED)  # Debian: librsvg2-bin
find_program(CLIPWELL_GZIP gzip REQUIRED)
set(CLIPWELL_PACKAGE_ICON_SIZES 16 22 24 32 48 64 128 256)
set(_logo "${PROJECT_SOURCE_DIR}/resources/logo.svg")
set(_made "${_out}/${_name}.1.gz" "${_out}/changelog.gz")
set(_commands "")
foreach(size IN LISTS CLIPWELL_PACKAGE_ICON_SIZES)
  set(_dir "${_out}/icons/hicolor/${size}x${size}/apps")
  list(APPEND _made "${_dir}/${_id}.png")
  list(APPEND _commands
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_dir}"
    COMMAND "${CLIPWELL_RSVG_CONVERT}" -w ${size} -h ${size} -o "${_dir}/${_id}.png" "${_logo}")
endforeach()
add_custom_command(
  OUTPUT ${_made}
  ${_commands}
  COMMAND sh -c "\"$1\" -9n -c \"$2\" > \"$3\"" sh "${CLIPWELL_GZIP}" "${_out}/${_name}.1" "${_out}/${_name}.1.gz"
  COMMAND sh -c "\"$1\" -9n -c \"$2\" > \"$3\"" sh "${CLIPWELL_GZIP}" "${_src}/changelog" "${_out}/changelog.gz"
  DEPENDS "${_logo}" "${_out}/${_name}.1" "${_src}/changelog"
  COMMENT "Drawing the package's icons and compressing its manual page and changelog"
  VERBATIM)
add_custom_target(linux_package_files ALL DEPENDS ${_made})

# Relocations read-only before the program runs, as Debian's builds link.
target_link_options(velantra-clipwell PRIVATE -Wl,-z,relro -Wl,-z,now)

# What the package installs, all in one component so that nothing else of the
# build's install rules can slip in.
set(_c linux_package)
install(TARGETS velantra-clipwell RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT ${_c})
# As Debian strips: CPack's plain strip (CPACK_STRIP_FILES) leaves the compilers' notes.
install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/velantra-clipwell\"
                COMMAND_ERROR_IS_FATAL ANY)" COMPONENT ${_c})
install(FILES "${_src}/${_id}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT ${_c})
install(FILES "${_out}/${_id}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT ${_c})
install(DIRECTORY "${_out}/icons/" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons" COMPONENT ${_c})
install(FILES "${_logo}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
  RENAME "${_id}.svg" COMPONENT ${_c})
install(FILES "${_out}/${_name}.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT ${_c})
install(FILES "${_src}/copyright" "${_out}/changelog.gz" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${_name}"
  COMPONENT ${_c})

set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${_c};/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME ${_name})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Velantra)
set(CPACK_PACKAGE_CONTACT "${CLIPWELL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video downloader: paste a link, get MP4 or MP3")
# Wrapped here: CPack keeps the lines as they are, and dpkg shows them so.
set(CPACK_PACKAGE_DESCRIPTION [=[
Velantra Clipwell downloads a video as MP4 or its sound as MP3 from a link
pasted into its window, and shows the download's progress. It lists the
entries of a playlist so that a few can be picked, keeps a list of downloads
that can be paused, resumed and retried, and runs up to three at once.

It drives yt-dlp and ffmpeg. ffmpeg is the distribution's; the current
yt-dlp release and the JavaScript runtime it needs for some sites are
fetched by the program into the user's data folder, as the distribution's
yt-dlp is too old for today's sites.

The window is WebKitGTK's; with --serve the same application is served to
a web browser instead.]=])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.velantra.com")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS ffmpeg)
# Showing a file in its folder asks the file manager over D-Bus (gdbus), or
# opens the folder with xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libglib2.0-bin | xdg-utils")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
