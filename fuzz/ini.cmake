velmora_fuzz(ini
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_ini.cpp
  LIBS velmora_mail
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/ini)
