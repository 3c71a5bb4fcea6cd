add_executable(velmora-bench-mail bench_mail.cpp)
target_link_libraries(velmora-bench-mail PRIVATE velmora_mail)
