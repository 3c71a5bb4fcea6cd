#pragma once
// The child side of the Windows voice decoder: MP3 from standard input through Windows' own
// MP3 codec (the Audio Compression Manager's MPEG Layer-3 decoder, present on every Windows
// since XP), 16-bit samples to standard output in the player's sample stream.

namespace card {

// The --decode-voice mode: returns the process exit status (0: decoded, else failed).
int RunVoiceDecoder();

}  // namespace card
