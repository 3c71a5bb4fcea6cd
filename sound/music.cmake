# The music: MIDI timing and the music list (QtCore only) and the media player (FluidSynth into
# PulseAudio). The music step's controls are in ui/.
pkg_check_modules(MUSIC_FLUIDSYNTH REQUIRED IMPORTED_TARGET fluidsynth)
find_package(Threads REQUIRED)

# MIDI files are read with the card player's own reader and limit as well (player/Midi.h).
include(${PROJECT_SOURCE_DIR}/player/PlayerSources.cmake)
velmora_player_checked()
velmora_library(velmora_midi
  SOURCES MidiFile.cpp MidiFile.h MusicList.cpp MusicList.h
  LIBS velmora_core velmora_player_checked Qt6::Core)

# The media player plays through the audio layer's backend, so the music and the voice
# greeting share one connection to the sound server and its time-outs.
velmora_library(velmora_music
  SOURCES MidiSynth.cpp MidiSynth.h MediaPlayer.cpp MediaPlayer.h
  LIBS velmora_midi velmora_audio PkgConfig::MUSIC_FLUIDSYNTH Threads::Threads Qt6::Core)
