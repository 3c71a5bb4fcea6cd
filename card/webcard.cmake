# The web card writer: a self-contained HTML card built from the program card's inputs. The
# page's markup, style and script are resources compiled in.
find_library(WEBCARD_LAME_LIBRARY mp3lame REQUIRED)
find_path(WEBCARD_LAME_INCLUDE lame/lame.h REQUIRED)
velmora_library(velmora_webcard
  SOURCES WebCard.cpp WebCard.h WebCardAudio.cpp WebCardAudio.h WebCardParts.cpp WebCardParts.h webcard.qrc
  LIBS velmora_card velmora_pictures velmora_music velmora_midi velmora_core Qt6::Core ${WEBCARD_LAME_LIBRARY})
target_include_directories(velmora_webcard PRIVATE ${WEBCARD_LAME_INCLUDE})
