# Widget tests of the thumbnail browser, the viewer and their workers (offscreen). Large test
# pictures are made at test time and kept in the build tree, never committed.
foreach(name test_thumbnail_browser test_viewer)
  velmora_qtest(${name} SOURCES ui/${name}.cpp ui/TestPictures.h LIBS velmora_picturesui)
  target_compile_definitions(${name} PRIVATE PICTURE_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endforeach()
