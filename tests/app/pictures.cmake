# Steps 1 and 3 in the real main window, closing while the picture workers run included.
velmora_qtest(test_picture_steps SOURCES test_picture_steps.cpp LIBS velmora_appui)
set_tests_properties(test_picture_steps PROPERTIES TIMEOUT 300)
