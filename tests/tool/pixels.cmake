# The picture subcommands' output is compared with Qt's own JPEG reader.
target_link_libraries(test_tool PRIVATE Qt6::Gui)
