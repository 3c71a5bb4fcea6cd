velmora_gtest(test_tool_build SOURCES tool_build_test.cpp LIBS velmora_card)
add_dependencies(test_tool_build velmora-tool)
