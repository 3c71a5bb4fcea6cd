# Steps 1 and 3 (folder trees, thumbnail browsers), the two viewers and the full-size window.
target_link_libraries(velmora_appui PUBLIC velmora_picturesui)
