# The Debian package: `cpack -G DEB` in the build folder (scripts/package
# does it) makes corvane_<version>_<arch>.deb, which `apt-get install
# ./corvane_*.deb` installs with its libraries from the archive.
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR "Corvane developers")
# Debian requires a Maintainer. The project has no mailing address, so this
# one is local to the machine and says so rather than naming a mailbox that
# does not exist.
set(CPACK_PACKAGE_CONTACT "Corvane developers <corvane@localhost>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/COPYING")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sync a multicam shoot by its audio for Final Cut Pro, Shotcut and Kdenlive")
# Wrapped by hand: dpkg shows the lines as they are, and Debian wants them
# under 80 columns. CPack indents them and turns the empty line into the
# paragraph break.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Corvane lines up the cameras and sound recorders of a multicam shoot by\n"
    "their audio. It reads a Final Cut Pro project exported as FCPXML, each\n"
    "camera and the recorder on its own lane, or a folder of footage as it came\n"
    "off the cards (a folder for each camera and recorder), measures each\n"
    "clip's offset from the reference recording by cross-correlating their\n"
    "audio, and writes the shoot in sync: a multicam clip as FCPXML for Final\n"
    "Cut Pro (DaVinci Resolve imports it too), an MLT XML document for Shotcut,\n"
    "or a Kdenlive project.\n"
    "\n"
    "It has a window (drop a project, a folder or several clips onto it) and a\n"
    "command line for scripts (corvane --cli, with a JSON report).\n")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' packages, found by dpkg-shlibdeps from what the program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What makes a double-click on a project open Corvane: the MIME database and
# the desktop entries' cache, which these packages' triggers refresh; the
# window on Wayland; and the GStreamer plugins Qt Multimedia's backend loads,
# by which the window plays a clip against the reference (Qt Multimedia
# itself is a library the program links, found by dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "shared-mime-info, desktop-file-utils, qt6-wayland, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")

# No Homepage field: there is no project site to name.

# The changelog installed in the package starts with the release being
# packaged; a version raised without its entry would ship a history that
# stops one release short.
file(READ "${PROJECT_SOURCE_DIR}/packaging/debian/changelog" changelog_text LIMIT 200)
string(REGEX MATCH "^[^\n]*" changelog_head "${changelog_text}")
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(NOT changelog_head MATCHES "^corvane \\(${version_pattern}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog starts with \"${changelog_head}\", not an entry for "
                      "${PROJECT_VERSION}: add one for this version")
endif()

include(CPack)
