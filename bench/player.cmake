# The card player's start-up benchmark (bench/player-start.sh): a card writer and a probe that
# times start to first painted picture for any X program.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_X11 REQUIRED IMPORTED_TARGET x11)
add_executable(velmora-bench-first-paint ${CMAKE_CURRENT_LIST_DIR}/first_paint.cpp)
target_link_libraries(velmora-bench-first-paint PRIVATE PkgConfig::BENCH_X11)
add_executable(velmora-bench-make-card ${PROJECT_SOURCE_DIR}/tests/player/make_test_card.cpp)
target_link_libraries(velmora-bench-make-card PRIVATE velmora_card)
