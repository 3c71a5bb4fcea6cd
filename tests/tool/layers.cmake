# velmora-tool is headless: no widget library may creep into it through a library it links.
add_test(NAME tool_links_no_widgets
  COMMAND sh -c "readelf -d \"$1\" | grep -q NEEDED && ! readelf -d \"$1\" | grep -q libQt6Widgets" sh $<TARGET_FILE:velmora-tool>)
set_tests_properties(tool_links_no_widgets PROPERTIES LABELS unit)
