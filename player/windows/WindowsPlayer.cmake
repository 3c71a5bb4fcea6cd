# Builds "CardWindows.dat" beside "Card.dat" as a project of its own: the main tree's compiler,
# flags and sanitizers are for Linux, and the Windows player is cross-compiled with MinGW-w64.
option(VELMORA_WINDOWS_PLAYER "Build the Windows card player (needs g++-mingw-w64-x86-64)" ON)
if(NOT VELMORA_WINDOWS_PLAYER)
  return()
endif()
find_program(VELMORA_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(NOT VELMORA_MINGW_CXX)
  message(FATAL_ERROR "The Windows card player needs the MinGW-w64 cross compiler: run scripts/install-deps "
                      "(deps/windows-player.txt), or configure with -DVELMORA_WINDOWS_PLAYER=OFF")
endif()
include(ExternalProject)
set(velmora_windows_launcher "")
if(VELMORA_CCACHE)
  set(velmora_windows_launcher -DCMAKE_C_COMPILER_LAUNCHER=${VELMORA_CCACHE} -DCMAKE_CXX_COMPILER_LAUNCHER=${VELMORA_CCACHE})
endif()
ExternalProject_Add(velmora-windows-player
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/windows-player
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
             -DVELMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR} ${velmora_windows_launcher}
  # The sources live in this tree: let the sub-build decide each time what is out of date.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different <BINARY_DIR>/CardWindows.dat ${CMAKE_BINARY_DIR}/bin/
  BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/bin/CardWindows.dat
  USES_TERMINAL_BUILD ON)
