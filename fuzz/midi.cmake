velmora_fuzz(midi
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_midi.cpp
  LIBS velmora_midi
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/midi)
