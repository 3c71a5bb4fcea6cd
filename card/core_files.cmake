# Card inputs and cards are read through the capped whole-file reader of the core library.
target_link_libraries(velmora_card PUBLIC velmora_core)
