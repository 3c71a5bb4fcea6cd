# The greeting's files are read through the capped whole-file reader of the core library.
target_link_libraries(velmora_greeting PUBLIC velmora_core)
