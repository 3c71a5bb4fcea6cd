# The metafile decoder starts velmora-tool as its helper; the tests that decode metafiles set it.
add_dependencies(pictures_test_metafile velmora-tool)
