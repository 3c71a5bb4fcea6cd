# Picture files are read through the capped whole-file reader of the core library.
target_link_libraries(velmora_pictures PUBLIC velmora_core)
