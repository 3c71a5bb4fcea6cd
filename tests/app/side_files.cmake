# Loading and saving the side files through the main window, with the messages the user sees.
velmora_qtest(test_side_files SOURCES test_side_files.cpp LIBS velmora_appui)
