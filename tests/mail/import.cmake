# Contacts imported from vCard and CSV files: the readers and rules, and the panel's button.
velmora_gtest(test_contact_import SOURCES test_contact_import.cpp LIBS velmora_mail)
velmora_qtest(test_contact_import_panel SOURCES test_contact_import_panel.cpp LIBS velmora_mailui velmora_appui)
target_include_directories(test_contact_import_panel PRIVATE ${PROJECT_SOURCE_DIR}/tests/app)
