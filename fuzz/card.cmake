velmora_fuzz(card_reader
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_card_reader.cpp
  LIBS velmora_card
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/card)
