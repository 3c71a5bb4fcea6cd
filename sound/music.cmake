# The music step: MIDI timing and the music list (QtCore only), the media player (FluidSynth
# into PulseAudio), and the step's controls.
pkg_check_modules(MUSIC_FLUIDSYNTH REQUIRED IMPORTED_TARGET fluidsynth)
pkg_check_modules(MUSIC_PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
find_package(Threads REQUIRED)

velmora_library(velmora_midi
  SOURCES MidiFile.cpp MidiFile.h MusicList.cpp MusicList.h
  LIBS Qt6::Core)

velmora_library(velmora_music
  SOURCES MidiSynth.cpp MidiSynth.h MediaPlayer.cpp MediaPlayer.h
  LIBS velmora_midi PkgConfig::MUSIC_FLUIDSYNTH PkgConfig::MUSIC_PULSE_SIMPLE Threads::Threads Qt6::Core)

velmora_library(velmora_music_ui
  SOURCES MusicStep.cpp MusicStep.h
  LIBS velmora_music velmora_sound_text Qt6::Widgets)
