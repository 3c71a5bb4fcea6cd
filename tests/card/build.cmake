velmora_gtest(test_build_card SOURCES build_card_test.cpp LIBS velmora_cardbuild)
target_compile_definitions(test_build_card PRIVATE PICTURE_DATA="${PROJECT_SOURCE_DIR}/tests/pictures/data")
velmora_gtest(test_card_draft SOURCES test_card_draft.cpp LIBS velmora_cardbuild)
