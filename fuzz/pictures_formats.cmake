# Our own readers of the simple picture formats, one target each over the same driver.
foreach(pair targa:DecodeTarga pcx:DecodePcx psd:DecodePsd rla:DecodeRla pnm:DecodePnm
             animator:DecodeAnimator pcd:DecodePcd cut:DecodeCut)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 name)
  list(GET pair 1 decoder)
  velmora_fuzz(${name}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_picture_format.cpp
    LIBS velmora_pictures
    SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/${name})
  target_compile_definitions(fuzz_${name} PRIVATE FUZZ_DECODER=${decoder})
endforeach()
