# The Debian package: `cmake --build BUILD --target package` writes velmora_VERSION_ARCH.deb in
# BUILD, with the layout of the install rules under /usr. Its library dependencies are found by
# dpkg-shlibdeps; the packages below are those it needs at run time that no library link shows.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmora developers")
set(CPACK_PACKAGE_CONTACT ${VELMORA_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "greeting card maker with pictures, music and spoken greetings")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Velmora makes self-running greeting cards. The user picks a cover and a
background picture, adds a MIDI tune, records a spoken greeting or types a
written one with placeholders for each friend's name, and keeps a contact list
(typed in, or imported from vCard and CSV address books). For every friend it
builds a card of their own, as a program and as a web card, and mails it
through an SMTP server or the desktop's mail program.
.
velmora-tool builds, inspects and mails the same cards without a window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The desktop entry's command and the links in bin/ name the final prefix, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velmora.example.org/")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's and the greeting's fonts (Liberation Sans stands in for Arial), the Type 1 fonts
# libwmf draws metafile text with, the General MIDI SoundFont of the music step, xdg-open and
# xdg-email for the help page, the output folder and the mail-program hand-off, and HarfBuzz and
# FriBidi, which the card player loads to lay out the preview card's greeting.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "fonts-dejavu-core, fonts-liberation2, fonts-urw-base35, timgm6mb-soundfont, xdg-utils, libharfbuzz0b, libfribidi0")
# Sound and the stored mail password work through desktop services that a desktop has running.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pipewire-pulse | pulseaudio, gnome-keyring | kwalletmanager")
include(CPack)
