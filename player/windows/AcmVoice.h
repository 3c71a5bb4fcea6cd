#pragma once
// The child side of the Windows voice decoder: MP3 from standard input through Windows' own
// MP3 codec (the Audio Compression Manager's MPEG Layer-3 decoder, present on every Windows
// since XP), 16-bit samples to standard output in the player's sample stream.

#include <cstdint>
#include <span>

namespace card {

// Where an MP3 stream's frames begin and what they hold, from the first frame header that the
// next one confirms (an ID3v2 tag before it is skipped).
struct Mp3Format {
    size_t start = 0;
    int rate = 0;
    int channels = 0;
    int bitrate = 0;      // bits a second
    int frameBytes = 0;   // without padding
    int samplesPerFrame = 0;
};
bool FindMp3Format(std::span<const unsigned char> data, Mp3Format* format);

// The --decode-voice mode: returns the process exit status (0: decoded, else failed).
int RunVoiceDecoder();

}  // namespace card
