/*
 * Checks a decoder module against a digest, runs it as a child process from sealed in-memory
 * files, and turns the byte stream it writes into interleaved 44.1 kHz stereo floats.
 * VoiceDecoder::start builds the memory files and the pipe, forks, and executes the module by
 * descriptor. read polls the pipe and hands each block to PcmStreamParser::feed, which checks the
 * magic, walks header-and-samples chunks and passes whole frames to emit for linear resampling.
 * stop kills and reaps the child; exitedCleanly reaps it if it is still there. The parser keeps
 * its place between calls, so one parser must see the whole stream in order.
 */
#include "VoiceModule.h"

#include "Sha256.h"
#include "voice/PcmStream.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace card {

// An empty module is refused before hashing, so an empty span never matches a digest.
bool ModuleIsGenuine(Bytes module, const std::array<uint8_t, 32>& expected) {
    return !module.empty() && Sha256(module.data(), module.size()) == expected;
}

// ---- the module's output --------------------------------------------------------------------

bool PcmStreamParser::feed(const unsigned char* data, size_t size, std::vector<float>* out) {
    // feed is a state machine driven by magicSeen_, framesLeft_, headerHave_ and partialHave_:
    // first 8 magic bytes, then 12-byte chunk headers, each followed by its frames. Every state
    // can stop in the middle and resume on the next call. Once failed_ is set, later calls read
    // nothing and return false.
    size_t i = 0;
    while (i < size && !failed_) {
        // The magic is matched one byte at a time, so it may arrive split over any number of
        // reads; the first byte that differs fails the stream.
        if (magicSeen_ < 8) {
            if (data[i] != static_cast<unsigned char>(voice::PcmMagic[magicSeen_])) {
                failed_ = true;
                break;
            }
            ++magicSeen_;
            ++i;
            continue;
        }
        // framesLeft_ of 0 means the previous chunk's samples are all used, so the next bytes are
        // a header; a header announcing 0 frames is followed directly by another header.
        if (framesLeft_ == 0) {
            // Header bytes gather in header_ until all 12 are there, e.g. 5 on this call and 7 on
            // the next.
            const size_t take = std::min(size - i, size_t(12 - headerHave_));
            std::memcpy(header_ + headerHave_, data + i, take);
            headerHave_ += int(take);
            i += take;
            if (headerHave_ < 12) break;
            headerHave_ = 0;
            // Little-endian fields: bytes 0..3 are the rate, 4..5 the channel count, 8..11 the
            // frame count; bytes 6..7 are not read.
            auto le32 = [&](int at) {
                return uint32_t(header_[at]) | uint32_t(header_[at + 1]) << 8 | uint32_t(header_[at + 2]) << 16 |
                       uint32_t(header_[at + 3]) << 24;
            };
            rate_ = le32(0);
            channels_ = header_[4] | header_[5] << 8;
            framesLeft_ = le32(8);
            // Only what an MP3 can hold: 8 to 48 kHz, one or two channels, one frame's samples.
            if (rate_ < 8000 || rate_ > 48000 || channels_ < 1 || channels_ > 2 || framesLeft_ > voice::MaxChunkFrames) {
                failed_ = true;
                break;
            }
            continue;
        }
        // Samples: whole frames are passed on; a frame split across reads waits in partial_.
        const int frameBytes = 2 * channels_;
        chunk_.clear();
        while (i < size && framesLeft_ > 0) {
            // The slow path runs when a frame is already begun in partial_ or less than one frame
            // remains. With stereo (4 bytes a frame) and 3 bytes left, they are kept and the next
            // call finishes the frame with 1 byte.
            if (partialHave_ > 0 || size - i < size_t(frameBytes)) {
                const size_t take = std::min(size - i, size_t(frameBytes - partialHave_));
                std::memcpy(partial_ + partialHave_, data + i, take);
                partialHave_ += int(take);
                i += take;
                if (partialHave_ < frameBytes) break;
                for (int c = 0; c < channels_; ++c) chunk_.push_back(int16_t(partial_[2 * c] | partial_[2 * c + 1] << 8));
                partialHave_ = 0;
                --framesLeft_;
                continue;
            }
            // The fast path takes as many whole frames as the buffer holds, capped by what the
            // chunk announced: 10 bytes of stereo give 2 frames and leave 2 bytes for the slow
            // path.
            const size_t whole = std::min<size_t>((size - i) / size_t(frameBytes), framesLeft_);
            for (size_t k = 0; k < whole * size_t(channels_); ++k)
                chunk_.push_back(int16_t(data[i + 2 * k] | data[i + 2 * k + 1] << 8));
            i += whole * size_t(frameBytes);
            framesLeft_ -= uint32_t(whole);
        }
        // A call that only completes a header emits nothing; otherwise the frames gathered in this
        // turn go out with the chunk's rate and channel count.
        if (!chunk_.empty()) emit(chunk_.data(), channels_, int(chunk_.size()) / channels_, int(rate_), out);
    }
    return !failed_;
}

void PcmStreamParser::emit(const int16_t* pcm, int channels, int frames, int rate, std::vector<float>* out) {
    // The counters advance even when out is null, so the length can be measured without keeping
    // samples.
    inputFrames_ += uint64_t(frames);
    seconds_ += double(frames) / rate;
    if (!out) return;
    // step is input frames per output sample: 0.5 at 22050 Hz (two outputs for each input frame),
    // about 1.088 at 48000 Hz.
    const double step = double(rate) / OutputRate;
    // Mono reads channel 0 for both outputs, so it is copied to left and right; dividing by 32768
    // maps int16 into [-1, 1).
    auto at = [&](int k, int c) { return pcm[size_t(k) * size_t(channels) + size_t(channels == 2 ? c : 0)] / 32768.f; };
    // pos_ runs over [-1, frames): -1 is last_ (the previous chunk's final frame).
    while (pos_ < frames - 1 || (pos_ < 0 && frames > 0)) {
        // k is the frame at or before pos_: for pos_ of -0.3, k is -1 and the pair interpolated is
        // last_ and frame 0, with weight 0.7 on last_.
        const int k = int(std::floor(pos_));
        const float f = float(pos_ - k);
        for (int c = 0; c < 2; ++c) {
            // Before the first chunk there is no last_, so frame 0 stands in for it.
            const float a = k < 0 ? (haveLast_ ? last_[c] : at(0, c)) : at(k, c);
            const float b = at(k + 1, c);
            out->push_back(a + (b - a) * f);
        }
        pos_ += step;
    }
    // The chunk's last frame becomes last_, and pos_ moves back by the chunk's length so it is
    // measured from that frame: after a 10-frame chunk, 9.5 becomes -0.5, halfway between last_
    // and the next chunk's first frame.
    if (frames > 0) {
        last_[0] = at(frames - 1, 0);
        last_[1] = at(frames - 1, 1);
        haveLast_ = true;
        pos_ -= frames;
    }
}

// ---- running the module ---------------------------------------------------------------------
#ifndef _WIN32

namespace {

// Copies the bytes into an anonymous memory file that is closed on exec and allows sealing;
// returns its descriptor, or -1 when it cannot be created or filled.
int memoryFile(const char* name, Bytes bytes, bool executable) {
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif
// Older system headers (the player is built against them) lack the number; kernels without the
// call answer ENOSYS and the descriptors are closed one by one.
#ifndef SYS_close_range
#define SYS_close_range 436
#endif
    int fd = -1;
    // Newer kernels want executable memory files asked for as such; older ones refuse the flag.
    if (executable) fd = int(syscall(SYS_memfd_create, name, MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC));
    if (fd < 0) fd = int(syscall(SYS_memfd_create, name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // A write cut short by a signal is retried; any other error, or a write of nothing, closes
        // the file and fails.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += size_t(n);
    }
    // After the copy, the seals stop the size and the contents from changing, and F_SEAL_SEAL
    // keeps the set of seals as it is.
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

}  // namespace

VoiceDecoder::~VoiceDecoder() { stop(); }

// The read end is closed first, then the child is killed and waited for so no zombie remains;
// status_ gets whatever waitpid reports.
void VoiceDecoder::stop() {
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

// All per-run state is reset before any check, so a failed start leaves the decoder idle with no
// child and no pipe.
bool VoiceDecoder::start(Bytes module, Bytes mp3, std::string* error) {
    stop();
    ended_ = false;
    status_ = -1;
    parser_ = PcmStreamParser();
    if (mp3.empty()) {
        *error = "the voice greeting is empty";
        return false;
    }
    // Only a shape check, at least 64 bytes and the ELF magic; start does not compare the digest,
    // which ModuleIsGenuine does.
    if (module.size() < 64 || std::memcmp(module.data(), "\x7F" "ELF", 4) != 0) {
        *error = "the voice module is damaged";
        return false;
    }
    const int mod = memoryFile("velmora-voice-module", module, true);
    const int input = memoryFile("velmora-voice", mp3, false);
    int fds[2] = {-1, -1};
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (mod < 0 || input < 0 || pipe2(fds, O_CLOEXEC) != 0) {
        for (int fd : {mod, input, fds[0], fds[1], devnull})
            if (fd >= 0) close(fd);
        *error = "the voice module cannot be loaded";
        return false;
    }
    // Everything the child needs is ready before fork: after it, only system calls.
    static char name[] = "velmora-voice";
    // The module gets only argv[0] and an empty environment.
    char* const argv[] = {name, nullptr};
    char* const envp[] = {nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        // Fixed descriptors: 0 the MP3, 1 the pipe, 2 nothing, 3 the module itself.
        if (dup2(input, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(mod, 3) < 0) _exit(126);
        if (devnull >= 0) dup2(devnull, 2);
        else close(2);
        // Descriptor 3 is closed on exec, so the running module does not keep its own file open.
        fcntl(3, F_SETFD, FD_CLOEXEC);
        // Everything above 3 is closed, so the module inherits only 0 to 3; if close_range fails,
        // descriptors up to 1024 are closed one by one.
        if (syscall(SYS_close_range, 4U, ~0U, 0U) != 0)
            for (int fd = 4; fd < 1024; ++fd) close(fd);
        // Runs the sealed memory file on descriptor 3 itself. The exit codes 126 and 127 mark a
        // child that could not set up or execute, which exitedCleanly counts as unclean.
        syscall(SYS_execveat, 3, "", argv, envp, AT_EMPTY_PATH);
        _exit(127);
    }
    // The parent closes its copies, the pipe's write end among them, so the pipe reports end of
    // file once the child's output closes.
    for (int fd : {mod, input, fds[1], devnull})
        if (fd >= 0) close(fd);
    if (pid < 0) {
        close(fds[0]);
        *error = "the voice module cannot be started";
        return false;
    }
    pid_ = pid;
    pipe_ = fds[0];
    return true;
}

// target counts floats, two per stereo frame: 1024 frames on an empty vector give 2048. Output can
// pass it, since a whole block of up to 16 KiB is parsed at once.
bool VoiceDecoder::read(std::vector<float>* out, size_t maxFrames, int timeoutMs) {
    if (ended_ || pipe_ < 0) return false;
    const size_t target = out->size() + maxFrames * 2;
    unsigned char buf[16384];
    while (out->size() < target) {
        pollfd p{pipe_, POLLIN, 0};
        const int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        // A timeout returns true with whatever was appended so far.
        if (r == 0) return true;  // nothing yet: try again later
        const ssize_t n = ::read(pipe_, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of file or a read error ends the stream; the child is left for exitedCleanly or stop
        // to reap.
        if (n <= 0) {
            ended_ = true;
            close(pipe_);
            pipe_ = -1;
            return false;
        }
        // A stream that is not a sample stream has its child killed at once.
        if (!parser_.feed(buf, size_t(n), out)) {
            ended_ = true;
            stop();
            return false;
        }
        timeoutMs = 0;  // after the first bytes, take only what is already there
    }
    return true;
}

// Waits for the child if it is still there, blocking until it exits, and keeps its status; a
// status_ of -1 (never started, or not reaped) counts as unclean.
bool VoiceDecoder::exitedCleanly() {
    if (pid_ > 0) {
        int status = 0;
        pid_t r;
        while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        if (r == pid_) status_ = status;
        pid_ = -1;
    }
    return status_ >= 0 && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

#endif

}  // namespace card
