velmora_fuzz(rtf
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_rtf.cpp
  LIBS velmora_greeting
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/rtf)
