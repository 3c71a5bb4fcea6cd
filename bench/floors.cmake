# The thumbnail benchmark's floor: our JPEG decode alone, over the same files in one process.
pkg_check_modules(BENCH_JPEG REQUIRED IMPORTED_TARGET libjpeg)
add_executable(velmora-bench-jpeg-floor jpeg_floor.c)
target_link_libraries(velmora-bench-jpeg-floor PRIVATE PkgConfig::BENCH_JPEG)
