velmora_gtest(test_tool_import SOURCES test_tool_import.cpp LIBS velmora_mail)
add_dependencies(test_tool_import velmora-tool)
