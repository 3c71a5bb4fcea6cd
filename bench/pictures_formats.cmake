# Decoding speed of our own Targa, PCX, Photoshop and portable map readers on 4000 x 3000 files.
add_executable(bench_picture_formats ${CMAKE_CURRENT_SOURCE_DIR}/bench_picture_formats.cpp)
target_link_libraries(bench_picture_formats PRIVATE velmora_pictures)
set_target_properties(bench_picture_formats PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
