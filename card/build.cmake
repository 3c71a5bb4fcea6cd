# Card building for contacts, with the web card beside each program card on request (no widgets:
# the window and velmora-tool build share it); the build step's page and dialog are in ui/.
# Every card it writes goes through the card player's own check (player/, built here as the
# checked copy the tests use), so the maker cannot write a card the player refuses.
include(${PROJECT_SOURCE_DIR}/player/PlayerSources.cmake)
velmora_player_checked()
velmora_library(velmora_cardbuild
  SOURCES BuildCard.cpp BuildCard.h CardDraft.cpp CardDraft.h
  LIBS velmora_card velmora_webcard velmora_pictures velmora_player_checked Qt6::Core)
