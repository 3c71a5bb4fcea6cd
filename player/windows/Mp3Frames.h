#pragma once
// What Windows' MP3 codec must be told before it decodes: where an MP3 stream's frames begin
// and what they hold. Plain C++ with no Windows header, so that it is fuzzed with the rest.

#include <cstddef>
#include <cstdint>
#include <span>

namespace card {

struct Mp3Format {
    size_t start = 0;
    int rate = 0;
    int channels = 0;
    int bitrate = 0;      // bits a second
    int frameBytes = 0;   // without padding
    int samplesPerFrame = 0;
};
// From the first Layer III frame header that the next one confirms (an ID3v2 tag before it is
// skipped), looking through the first megabyte at most.
bool FindMp3Format(std::span<const unsigned char> data, Mp3Format* format);

}  // namespace card
