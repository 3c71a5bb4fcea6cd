#pragma once
// The voice greeting: the card carries its MP3 and the module that decodes it ("MP.dat"). The
// player checks that the module is the one it was built with, runs it as a child process from
// memory, and turns the samples it writes into 44.1 kHz stereo. A module that is damaged, that
// will not start, crashes or writes nonsense only costs the card its voice.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>
#ifdef _WIN32
#include <thread>
#endif

namespace card {

using Bytes = std::span<const unsigned char>;

constexpr int OutputRate = 44100;

// Whether the module's bytes have the digest this player was built with.
bool ModuleIsGenuine(Bytes module, const std::array<uint8_t, 32>& expected);

// Parses the module's output stream as it arrives and resamples it to OutputRate stereo.
class PcmStreamParser {
public:
    // Takes the next bytes of the stream and appends the samples they complete to out
    // (interleaved float L R). False once the stream has shown itself to be no sample stream.
    bool feed(const unsigned char* data, size_t size, std::vector<float>* out);
    bool failed() const { return failed_; }
    bool sawMagic() const { return magicSeen_ == 8; }
    uint64_t inputFrames() const { return inputFrames_; }
    double seconds() const { return seconds_; }

private:
    void emit(const int16_t* pcm, int channels, int frames, int rate, std::vector<float>* out);

    int magicSeen_ = 0;
    bool failed_ = false;
    unsigned char header_[12];
    int headerHave_ = 0;
    uint32_t rate_ = 0;
    int channels_ = 0;
    uint32_t framesLeft_ = 0;
    unsigned char partial_[4];
    int partialHave_ = 0;
    // Linear resampler state.
    double pos_ = 0;  // position of the next output sample in input frames, relative to last_
    float last_[2] = {0, 0};
    bool haveLast_ = false;
    uint64_t inputFrames_ = 0;
    double seconds_ = 0;
    std::vector<int16_t> chunk_;
};

class VoiceDecoder {
public:
    VoiceDecoder() = default;
    VoiceDecoder(const VoiceDecoder&) = delete;
    VoiceDecoder& operator=(const VoiceDecoder&) = delete;
    ~VoiceDecoder();

    // Starts the module on the MP3. False (with a reason) when it cannot be started. The
    // Windows player decodes with Windows' own MP3 codec and takes no module.
    bool start(Bytes module, Bytes mp3, std::string* error);
    // Appends up to about maxFrames of decoded stereo to out, waiting at most timeoutMs for the
    // module. Returns false once the stream has ended or failed.
    bool read(std::vector<float>* out, size_t maxFrames, int timeoutMs);
    bool failed() const { return parser_.failed() || (ended_ && !parser_.sawMagic()); }
    // Whether the module exited by itself with success; only meaningful once read() is false.
    bool exitedCleanly();
    const PcmStreamParser& parser() const { return parser_; }
    void stop();

private:
#ifdef _WIN32
    // On Windows the decoder is the player itself in a child process (windows/VoiceDecoder.cpp).
    void* process_ = nullptr;
    void* job_ = nullptr;
    void* pipe_ = nullptr;
    std::thread feeder_;
    unsigned long status_ = ~0ul;
#else
    pid_t pid_ = -1;
    int pipe_ = -1;
    int status_ = -1;
#endif
    bool ended_ = false;
    PcmStreamParser parser_;
};

}  // namespace card
