# The player's sources in groups, so that the shipped program and the checked copies that the
# tests and fuzz targets build come from one list.
set(VELMORA_PLAYER_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VELMORA_PLAYER_CORE_SOURCES
  ${VELMORA_PLAYER_DIR}/CardSource.cpp ${VELMORA_PLAYER_DIR}/Check.cpp ${VELMORA_PLAYER_DIR}/Image.cpp
  ${VELMORA_PLAYER_DIR}/Pictures.cpp ${VELMORA_PLAYER_DIR}/Midi.cpp ${VELMORA_PLAYER_DIR}/Synth.cpp
  ${VELMORA_PLAYER_DIR}/VoiceModule.cpp ${VELMORA_PLAYER_DIR}/Sha256.cpp ${VELMORA_PLAYER_DIR}/Link.cpp
  ${VELMORA_PLAYER_DIR}/CardLook.cpp ${VELMORA_PLAYER_DIR}/CardSound.cpp
  ${VELMORA_PLAYER_DIR}/../card/CardLayout.cpp)
set(VELMORA_PLAYER_UI_SOURCES
  ${VELMORA_PLAYER_DIR}/Audio.cpp ${VELMORA_PLAYER_DIR}/AudioOutput.cpp ${VELMORA_PLAYER_DIR}/Text.cpp ${VELMORA_PLAYER_DIR}/Window.cpp
  ${PROJECT_SOURCE_DIR}/card/PreviewSocket.cpp)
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
