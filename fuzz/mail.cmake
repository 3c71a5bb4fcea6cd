velmora_fuzz(settings
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_settings.cpp
  LIBS velmora_core
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/settings)
velmora_fuzz(mail_headers
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_mail_headers.cpp
  LIBS velmora_mail
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/mail_headers)
