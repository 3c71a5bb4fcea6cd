# The thumbnail browser timed from inside (bench/browser.sh runs it on the picture corpus).
add_executable(velmora-bench-browser ${CMAKE_CURRENT_LIST_DIR}/bench_browser.cpp)
target_link_libraries(velmora-bench-browser PRIVATE velmora_picturesui)
