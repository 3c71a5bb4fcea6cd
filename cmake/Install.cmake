# `cmake --install BUILD --prefix PREFIX` lays Velmora out as it runs:
#   PREFIX/lib/velmora/   velmora, velmora-tool, Card.dat, MP.dat, CardWindows.dat where it was
#                         built, Image/, Music/, the help page
#   PREFIX/bin/           links to velmora and velmora-tool
#   PREFIX/share/         the desktop entry, the icon, the AppStream metadata, the manual pages
#                         and the copyright and changelog files
# The program finds its player files and folders beside its own resolved path, so they stay
# together in one folder; side files go to the user's data folder when that one is read-only.
include(GNUInstallDirs)
set(VELMORA_INSTALL_APPDIR "lib/velmora" CACHE STRING "Folder, relative to the prefix, that holds the program and its files")

install(TARGETS velmora velmora-tool RUNTIME DESTINATION ${VELMORA_INSTALL_APPDIR})
# The player target leaves its outputs beside the program in the build tree under these names.
install(PROGRAMS ${CMAKE_BINARY_DIR}/bin/Card.dat DESTINATION ${VELMORA_INSTALL_APPDIR})
install(FILES ${CMAKE_BINARY_DIR}/bin/MP.dat DESTINATION ${VELMORA_INSTALL_APPDIR})
# The Windows card player, copied into Windows cards, is there only where its build is set up.
install(FILES ${CMAKE_BINARY_DIR}/bin/CardWindows.dat DESTINATION ${VELMORA_INSTALL_APPDIR} OPTIONAL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/ DESTINATION ${VELMORA_INSTALL_APPDIR}
  PATTERN ".keep" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/velmora.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Links in bin/ and the desktop entry's command name the prefix given at install time, so they
# are made then.
file(RELATIVE_PATH velmora_bin_to_app "/p/${CMAKE_INSTALL_BINDIR}" "/p/${VELMORA_INSTALL_APPDIR}")
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${bin}\")
  foreach(program velmora velmora-tool)
    message(STATUS \"Installing: \${bin}/\${program}\")
    file(CREATE_LINK \"${velmora_bin_to_app}/\${program}\" \"\${bin}/\${program}\" SYMBOLIC)
  endforeach()

  set(exec \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/velmora\")
  if(exec MATCHES \" \")
    set(exec \"\\\"\${exec}\\\"\")
  endif()
  file(READ \"${PROJECT_SOURCE_DIR}/resources/desktop/velmora.desktop.in\" entry)
  string(REPLACE \"@EXEC@\" \"\${exec}\" entry \"\${entry}\")
  set(applications \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
  message(STATUS \"Installing: \${applications}/velmora.desktop\")
  file(WRITE \"\${applications}/velmora.desktop\" \"\${entry}\")
")

# The AppStream metadata, the manual pages and the package's copyright and changelog, made
# from their templates and compressed as Debian keeps them.
set(VELMORA_MAINTAINER "Velmora developers <developers@velmora.example.org>")
set(VELMORA_APPSTREAM_ID "org.example.velmora.Velmora")
# No licence has been chosen yet; every file that states one takes it from here.
set(VELMORA_LICENSE "LicenseRef-proprietary" CACHE STRING "SPDX expression of the program's licence")
set(APPSTREAM_ID ${VELMORA_APPSTREAM_ID})
set(PROJECT_LICENSE ${VELMORA_LICENSE})
set(PACKAGE_MAINTAINER ${VELMORA_MAINTAINER})
set(velmora_share ${CMAKE_BINARY_DIR}/share)
set(velmora_metainfo ${velmora_share}/metainfo/${VELMORA_APPSTREAM_ID}.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/resources/desktop/velmora.metainfo.xml.in ${velmora_metainfo} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/debian/copyright.in ${velmora_share}/doc/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/debian/changelog.in ${velmora_share}/doc/changelog @ONLY)
set(velmora_compressed)
foreach(source ${PROJECT_SOURCE_DIR}/resources/man/velmora.1 ${PROJECT_SOURCE_DIR}/resources/man/velmora-tool.1
               ${velmora_share}/doc/changelog)
  get_filename_component(name ${source} NAME)
  if(name MATCHES "[.]1$")
    set(out ${velmora_share}/man/${name}.gz)
  else()
    set(out ${velmora_share}/doc/${name}.gz)
  endif()
  get_filename_component(out_dir ${out} DIRECTORY)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND gzip -9nc ${source} > ${out}
    DEPENDS ${source} VERBATIM)
  list(APPEND velmora_compressed ${out})
endforeach()
add_custom_target(velmora_docs ALL DEPENDS ${velmora_compressed})

install(FILES ${velmora_metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${velmora_share}/man/velmora.1.gz ${velmora_share}/man/velmora-tool.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${velmora_share}/doc/copyright ${velmora_share}/doc/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora)
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME velmora)

include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
