# The web card's size and writing time for given inputs (run bench/web-card-size.sh).
add_executable(velmora-bench-web-card ${CMAKE_CURRENT_LIST_DIR}/bench_web_card.cpp)
target_link_libraries(velmora-bench-web-card PRIVATE velmora_webcard)
