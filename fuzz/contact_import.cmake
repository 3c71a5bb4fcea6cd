velmora_fuzz(vcard
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_vcard.cpp ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_contact_import.h
  LIBS velmora_mail
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/vcard)
velmora_fuzz(contact_csv
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_contact_csv.cpp ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_contact_import.h
  LIBS velmora_mail
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/contact_csv)
