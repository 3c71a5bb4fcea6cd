# The voice recorder's CPU use while recording (run bench/recorder-cpu.sh).
add_executable(recorder_cpu ${CMAKE_CURRENT_LIST_DIR}/recorder_cpu.cpp)
target_link_libraries(recorder_cpu PRIVATE velmora_audio)

# The user-interface thread's largest pause at start-up and while the music list fills (run
# bench/ui-gaps.sh).
add_executable(velmora-bench-ui-gaps ui_gaps.cpp)
target_link_libraries(velmora-bench-ui-gaps PRIVATE velmora_appui)
