# Steps 1 and 3 in the real main window, closing while the picture workers run included.
velmora_qtest(test_picture_steps SOURCES test_picture_steps.cpp LIBS velmora_appui)
set_tests_properties(test_picture_steps PROPERTIES TIMEOUT 300)
# Pictures of steps 1 and 3, the full-size window and an animated cover; not a test (see the
# file's header for how to run it).
add_executable(shot_pictures shot_pictures.cpp)
target_link_libraries(shot_pictures PRIVATE velmora_appui Qt6::Test)
target_compile_definitions(shot_pictures PRIVATE VELMORA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
set_target_properties(shot_pictures PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
