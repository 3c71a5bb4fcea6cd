# "Card.dat" and "MP.dat" run on recipients' machines, many with an older C library than the
# one they are built on, and a program only starts where the glibc symbol versions it was linked
# with exist. So they are built on their own (linux/CMakeLists.txt) against Debian 11's system
# root (glibc 2.31, GCC 10's C++ runtime; scripts/player-sysroot makes it with mmdebstrap, cached)
# with this machine's clang.
#
# VELMORA_PLAYER_SYSROOT: "auto" makes or reuses that root and falls back to this machine's own
# libraries, with a warning, where it cannot be made (no Debian registry, no mmdebstrap or
# clang); "off" always builds against this machine; a path names a prepared root.
# Sets VELMORA_PLAYER_FROM_SYSROOT when the player comes from the root, and
# VELMORA_PLAYER_BUILT_AGAINST to "debian-11" or "host" for the tests.
set(VELMORA_PLAYER_SYSROOT auto CACHE STRING "System root for Card.dat and MP.dat: auto, off or a path")
set(VELMORA_PLAYER_FROM_SYSROOT OFF)
set(VELMORA_PLAYER_BUILT_AGAINST host CACHE INTERNAL "")
set(root "")
if(VELMORA_PLAYER_SYSROOT STREQUAL "auto")
  find_program(VELMORA_CLANGXX clang++)
  if(VELMORA_CLANGXX)
    set(root ${CMAKE_BINARY_DIR}/player-sysroot)
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/player-sysroot ${root}
                    RESULT_VARIABLE status ERROR_VARIABLE why OUTPUT_QUIET)
    if(NOT status EQUAL 0)
      message(WARNING "Card.dat and MP.dat are built against this machine's C library: cards then "
                      "start only on systems with the same glibc or a newer one.\n${why}")
      set(root "")
    endif()
  else()
    message(WARNING "No clang++: Card.dat and MP.dat are built against this machine's C library.")
  endif()
elseif(NOT VELMORA_PLAYER_SYSROOT STREQUAL "off" AND VELMORA_PLAYER_SYSROOT)
  set(root ${VELMORA_PLAYER_SYSROOT})
endif()

if(root)
  include(ExternalProject)
  ExternalProject_Add(velmora-player-sysroot
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
    BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/sysroot-build
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/Toolchain.cmake
               -DVELMORA_PLAYER_SYSROOT=${root} -DCMAKE_BUILD_TYPE=Release
               -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${CMAKE_BINARY_DIR}/bin
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j 2
    INSTALL_COMMAND ""
    BUILD_ALWAYS TRUE
    BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/bin/Card.dat ${CMAKE_BINARY_DIR}/bin/MP.dat)
  # The name every other part of the build depends on.
  add_custom_target(velmora-player ALL)
  add_dependencies(velmora-player velmora-player-sysroot)
  set(VELMORA_PLAYER_FROM_SYSROOT ON)
  set(VELMORA_PLAYER_BUILT_AGAINST debian-11 CACHE INTERNAL "")
endif()
