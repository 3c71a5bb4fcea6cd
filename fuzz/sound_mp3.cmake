velmora_fuzz(sound_mp3
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_sound_mp3.cpp
  LIBS velmora_audio
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/sound_mp3)
