# Step 7 and the settings file: the mail password may live in the desktop's secret store.
find_package(Qt6Keychain REQUIRED)
target_link_libraries(velmora_appui PUBLIC Qt6Keychain::Qt6Keychain)
