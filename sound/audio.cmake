# The audio layer (PulseAudio or a silent stand-in, LAME, mpg123, filters) and the voice
# greeting recorder, on QtCore (the recorder's controls are in ui/).
pkg_check_modules(VELMORA_PULSE REQUIRED IMPORTED_TARGET GLOBAL libpulse)
pkg_check_modules(VELMORA_MPG123 REQUIRED IMPORTED_TARGET GLOBAL libmpg123)
find_library(VELMORA_LAME_LIBRARY mp3lame REQUIRED)
find_path(VELMORA_LAME_INCLUDE lame/lame.h REQUIRED)

velmora_library(velmora_audio
  SOURCES AudioBackend.h AudioBackend.cpp PulseBackend.cpp NullBackend.cpp AudioSamples.h Filters.cpp Filters.h
          AudioRecord.cpp AudioRecord.h AudioPlayer.cpp AudioPlayer.h AudioFile.cpp AudioFile.h
          Recorder.cpp Recorder.h
  LIBS Qt6::Core velmora_sound_text velmora_core PkgConfig::VELMORA_PULSE PkgConfig::VELMORA_MPG123
       ${VELMORA_LAME_LIBRARY})
target_include_directories(velmora_audio PRIVATE ${VELMORA_LAME_INCLUDE})
