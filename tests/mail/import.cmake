# Contacts imported from vCard and CSV files: the readers and rules, and the panel's button.
velmora_gtest(test_contact_import SOURCES test_contact_import.cpp LIBS velmora_mail)
velmora_qtest(test_contact_import_panel SOURCES test_contact_import_panel.cpp LIBS velmora_mailui velmora_appui)
target_include_directories(test_contact_import_panel PRIVATE ${PROJECT_SOURCE_DIR}/tests/app)
# A picture of the panel after an import, and of the message (not a test).
add_executable(shot_contact_import shot_contact_import.cpp)
target_link_libraries(shot_contact_import PRIVATE velmora_appui Qt6::Test)
set_target_properties(shot_contact_import PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
