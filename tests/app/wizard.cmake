velmora_qtest(test_wizard SOURCES wizard_test.cpp WizardSupport.h LIBS velmora_appui)
add_dependencies(test_wizard velmora_assets)
velmora_qtest(test_build_step SOURCES build_step_test.cpp WizardSupport.h LIBS velmora_appui)
velmora_gtest(test_guide_effects SOURCES guide_effects_test.cpp LIBS velmora_pictures)

add_executable(shot_wizard shot_wizard.cpp)
target_link_libraries(shot_wizard PRIVATE velmora_appui Qt6::Test)
set_target_properties(shot_wizard PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
