# The voice recorder's CPU use while recording (run bench/recorder-cpu.sh).
add_executable(recorder_cpu ${CMAKE_CURRENT_LIST_DIR}/recorder_cpu.cpp)
target_link_libraries(recorder_cpu PRIVATE velmora_audio)
