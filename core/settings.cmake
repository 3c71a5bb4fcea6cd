# The settings file and the password cipher: GUI-free, so velmora-tool shares them.
target_sources(velmora_core PRIVATE Encrypter.cpp Encrypter.h Settings.cpp Settings.h)
