# The audio layer and the voice greeting recorder. Tests that need a sound server skip
# themselves when PULSE_SERVER is unset (a run outside scripts/with-services).
velmora_gtest(test_audio_layer SOURCES test_audio_layer.cpp AudioTestSupport.h LIBS velmora_audio)
velmora_gtest(test_audio_pulse SOURCES test_audio_pulse.cpp AudioTestSupport.h LIBS velmora_audio LABELS sound)
# Recordings of the shared null sink must not hear the music tests' playback.
set_tests_properties(test_audio_pulse PROPERTIES TIMEOUT 120 RESOURCE_LOCK pulse_null_sink)
velmora_qtest(test_voice_recorder SOURCES test_voice_recorder.cpp AudioTestSupport.h LIBS velmora_soundui velmora_appui LABELS sound)
# A picture of step 4 during a recording; not a test (see the file's header for how to run it).
add_executable(shot_recorder shot_recorder.cpp)
target_link_libraries(shot_recorder PRIVATE velmora_appui Qt6::Test)
set_target_properties(shot_recorder PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# The program with no sound server answering: run once with a socket that does not exist and
# once with one that never answers.
velmora_qtest(test_sound_unavailable SOURCES test_sound_unavailable.cpp LIBS velmora_appui)
target_include_directories(test_sound_unavailable PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
get_test_property(test_sound_unavailable ENVIRONMENT unavailable_env)
add_test(NAME test_sound_unavailable_silent
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/run-test $<TARGET_FILE:test_sound_unavailable>)
set_tests_properties(test_sound_unavailable_silent PROPERTIES SKIP_RETURN_CODE 77 LABELS "widget;sound"
  ENVIRONMENT "${unavailable_env};VELMORA_SILENT_SERVER=1")
