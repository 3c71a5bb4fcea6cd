velmora_gtest(test_midi_file SOURCES test_midi_file.cpp LIBS velmora_midi)
target_include_directories(test_midi_file PRIVATE ${PROJECT_SOURCE_DIR})

# The media player's test listens on the null sink's monitor through libpulse-simple.
pkg_check_modules(MUSIC_TEST_PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
velmora_gtest(test_media_player SOURCES test_media_player.cpp LIBS velmora_music PkgConfig::MUSIC_TEST_PULSE_SIMPLE)
target_include_directories(test_media_player PRIVATE ${PROJECT_SOURCE_DIR})

velmora_qtest(test_music_step SOURCES test_music_step.cpp LIBS velmora_soundui velmora_appui)
target_include_directories(test_music_step PRIVATE ${PROJECT_SOURCE_DIR})

# These play into the shared null sink and one of them records its monitor.
set_tests_properties(test_media_player test_music_step PROPERTIES RESOURCE_LOCK pulse_null_sink)
