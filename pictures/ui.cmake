# The picture widgets: thumbnail browser and its worker, viewer and its worker, full-size
# window. The logic they show lives in velmora_pictures.
file(GLOB picturesui_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.h)
velmora_library(velmora_picturesui
  SOURCES ${picturesui_sources}
  LIBS velmora_pictures velmora_core Qt6::Widgets)
