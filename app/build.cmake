# Step 6 builds cards through the shared build code and chooses its folder with the card dialog.
target_link_libraries(velmora_appui PUBLIC velmora_cardbuild velmora_cardui)
