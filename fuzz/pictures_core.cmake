# One target per decoder of the core picture formats; seeds are tiny real files.
foreach(pair "jpeg:JPG" "tiff:TIF" "gif:GIF" "bmp:BMP" "ico:ICO" "wmf:WMF")
  string(REPLACE ":" ";" parts ${pair})
  list(GET parts 0 name)
  list(GET parts 1 type)
  velmora_fuzz(picture_${name}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_picture_decoder.cpp
    LIBS velmora_pictures
    SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/picture_${name})
  target_compile_definitions(fuzz_picture_${name} PRIVATE FUZZ_PICTURE_TYPE="${type}")
endforeach()
