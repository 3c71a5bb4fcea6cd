# The player's sources in groups, so that the shipped program and the checked copies that the
# tests and fuzz targets build come from one list.
set(VELMORA_PLAYER_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(VELMORA_PLAYER_CARD_DIR ${VELMORA_PLAYER_DIR}/../card ABSOLUTE)
set(VELMORA_PLAYER_CORE_SOURCES
  ${VELMORA_PLAYER_DIR}/CardSource.cpp ${VELMORA_PLAYER_DIR}/Check.cpp ${VELMORA_PLAYER_DIR}/Image.cpp
  ${VELMORA_PLAYER_DIR}/Pictures.cpp ${VELMORA_PLAYER_DIR}/Midi.cpp ${VELMORA_PLAYER_DIR}/Synth.cpp
  ${VELMORA_PLAYER_DIR}/VoiceModule.cpp ${VELMORA_PLAYER_DIR}/Sha256.cpp ${VELMORA_PLAYER_DIR}/Link.cpp
  ${VELMORA_PLAYER_DIR}/CardLook.cpp ${VELMORA_PLAYER_DIR}/CardSound.cpp ${VELMORA_PLAYER_DIR}/CardTimeline.cpp
  ${VELMORA_PLAYER_DIR}/CardShow.cpp
  ${VELMORA_PLAYER_CARD_DIR}/CardLayout.cpp)
set(VELMORA_PLAYER_UI_SOURCES
  ${VELMORA_PLAYER_DIR}/Audio.cpp ${VELMORA_PLAYER_DIR}/AudioOutput.cpp ${VELMORA_PLAYER_DIR}/Text.cpp
  ${VELMORA_PLAYER_DIR}/Window.cpp
  ${VELMORA_PLAYER_CARD_DIR}/PreviewSocket.cpp)
# Linux text: shaping and bidirectional order (HarfBuzz and FriBidi, loaded at run time).
set(VELMORA_PLAYER_TEXT_SOURCES ${VELMORA_PLAYER_DIR}/Text.cpp ${VELMORA_PLAYER_DIR}/Shaping.cpp)
list(APPEND VELMORA_PLAYER_UI_SOURCES ${VELMORA_PLAYER_DIR}/Shaping.cpp)
set(VELMORA_VOICE_SOURCES ${VELMORA_PLAYER_DIR}/voice/Mp3Decode.cpp)

# velmora_player_checked(): the player's logic (reader, pictures, MIDI, synthesizer, voice
# stream, test mode) and the module's MP3 decoder as a library built with the flags of the
# folder that calls it, so that tests and fuzz targets get them under the sanitizers while the
# shipped "Card.dat" never carries them. Made once, in whichever folder asks first.
function(velmora_player_checked)
  if(TARGET velmora_player_checked)
    return()
  endif()
  find_package(PkgConfig REQUIRED)
  add_library(velmora_player_checked STATIC ${VELMORA_PLAYER_CORE_SOURCES} ${VELMORA_VOICE_SOURCES})
  target_include_directories(velmora_player_checked PUBLIC ${VELMORA_PLAYER_DIR} ${CMAKE_BINARY_DIR}/include/card)
  find_library(VELMORA_LIBMAD_SHARED NAMES mad REQUIRED)
  target_link_libraries(velmora_player_checked PUBLIC jpeg gif ${VELMORA_LIBMAD_SHARED})
endfunction()

# velmora_player_text(TARGET): the HarfBuzz and FriBidi headers for the Linux text sources (the
# libraries themselves are loaded at run time), with fontconfig and FreeType.
function(velmora_player_text target)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VELMORA_PLAYER_FONTS REQUIRED IMPORTED_TARGET fontconfig freetype2)
  find_path(VELMORA_HARFBUZZ_INCLUDE hb.h PATH_SUFFIXES harfbuzz REQUIRED)
  find_path(VELMORA_FRIBIDI_INCLUDE fribidi.h PATH_SUFFIXES fribidi REQUIRED)
  target_include_directories(${target} PRIVATE ${VELMORA_HARFBUZZ_INCLUDE} ${VELMORA_FRIBIDI_INCLUDE})
  target_link_libraries(${target} PRIVATE PkgConfig::VELMORA_PLAYER_FONTS ${CMAKE_DL_LIBS})
endfunction()

# velmora_player_text_checked(): the Linux text sources under the sanitizers of the folder that
# calls it, for tests and fuzz targets. Made once.
function(velmora_player_text_checked)
  if(TARGET velmora_player_text_checked)
    return()
  endif()
  velmora_player_checked()
  add_library(velmora_player_text_checked STATIC ${VELMORA_PLAYER_TEXT_SOURCES})
  target_link_libraries(velmora_player_text_checked PUBLIC velmora_player_checked)
  velmora_player_text(velmora_player_text_checked)
  find_path(VELMORA_HARFBUZZ_INCLUDE hb.h PATH_SUFFIXES harfbuzz REQUIRED)
  target_include_directories(velmora_player_text_checked PUBLIC ${VELMORA_HARFBUZZ_INCLUDE})
endfunction()
