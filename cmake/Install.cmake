# `cmake --install BUILD --prefix PREFIX` lays Velmora out as it runs:
#   PREFIX/lib/velmora/   velmora, velmora-tool, Card.dat, MP.dat, CardWindows.dat, Image/, Music/
#   PREFIX/bin/           links to velmora and velmora-tool
#   PREFIX/share/         the desktop entry and the icon
# The program finds its player files and folders beside its own resolved path, so they stay
# together in one folder; side files go to the user's data folder when that one is read-only.
include(GNUInstallDirs)
set(VELMORA_INSTALL_APPDIR "lib/velmora" CACHE STRING "Folder, relative to the prefix, that holds the program and its files")

install(TARGETS velmora velmora-tool RUNTIME DESTINATION ${VELMORA_INSTALL_APPDIR})
# The player target leaves its outputs beside the program in the build tree under these names.
install(PROGRAMS ${CMAKE_BINARY_DIR}/bin/Card.dat DESTINATION ${VELMORA_INSTALL_APPDIR})
install(FILES ${CMAKE_BINARY_DIR}/bin/MP.dat DESTINATION ${VELMORA_INSTALL_APPDIR})
if(TARGET velmora-windows-player)
  install(FILES ${CMAKE_BINARY_DIR}/bin/CardWindows.dat DESTINATION ${VELMORA_INSTALL_APPDIR})
endif()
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
