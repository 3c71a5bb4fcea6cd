# The card player's reader and test mode, its MIDI path (parser and synthesizer) and its MP3
# path (the voice module's decoder and the stream the player reads back), built under the
# sanitizers as a separate copy: the shipped "Card.dat" carries no instrumentation.
include(${PROJECT_SOURCE_DIR}/player/PlayerSources.cmake)
velmora_player_checked()
velmora_fuzz(player_reader
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_player_reader.cpp
  LIBS velmora_player_checked
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/player_reader)
velmora_fuzz(player_midi
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_player_midi.cpp
  LIBS velmora_player_checked
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/midi)
velmora_fuzz(player_mp3
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_player_mp3.cpp
  LIBS velmora_player_checked
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/sound_mp3)
velmora_player_text_checked()
velmora_fuzz(player_text
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_player_text.cpp
  LIBS velmora_player_text_checked
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/player_text)
