# The web card writer's own tests, and the browser tests that open web cards in a real,
# headless Chromium with every network request refused.
velmora_gtest(test_web_card SOURCES test_web_card.cpp LIBS velmora_webcard velmora_audio)
add_dependencies(test_web_card velmora-tool)
target_include_directories(test_web_card PRIVATE ${PROJECT_SOURCE_DIR})

add_executable(web_card_fixtures web_card_fixtures.cpp)
target_link_libraries(web_card_fixtures PRIVATE velmora_webcard velmora_mail velmora_audio)
target_include_directories(web_card_fixtures PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(web_card_fixtures PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME web_card_browser
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_web_card_browser.py
          --fixtures $<TARGET_FILE:web_card_fixtures> --work ${CMAKE_BINARY_DIR}/web-card-browser)
# 77: no browser here (outside CI), shown as skipped.
set_tests_properties(web_card_browser PROPERTIES LABELS "browser" SKIP_RETURN_CODE 77 TIMEOUT 300
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
