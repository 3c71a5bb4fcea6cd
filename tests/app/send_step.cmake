velmora_qtest(test_send_step SOURCES test_send_step.cpp LIBS velmora_appui velmora_smtp_test_servers)
add_executable(shot_send shot_send.cpp)
target_link_libraries(shot_send PRIVATE velmora_appui velmora_smtp_test_servers Qt6::Test)
set_target_properties(shot_send PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
