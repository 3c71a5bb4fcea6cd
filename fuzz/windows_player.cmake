# The Windows player's MP3 frame scan (plain C++; the rest of that player is Windows' own code).
velmora_fuzz(windows_mp3_frames
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_windows_mp3_frames.cpp ${PROJECT_SOURCE_DIR}/player/windows/Mp3Frames.cpp
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/sound_mp3)
target_include_directories(fuzz_windows_mp3_frames PRIVATE ${PROJECT_SOURCE_DIR}/player/windows)
