// The voice module ("MP.dat"): the player runs it with the voice greeting's MP3 bytes on
// standard input (a memory file it can map) and reads 16-bit samples from standard output.

#include "Mp3Decode.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeAll(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(1, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool emit(void*, int rate, int channels, const int16_t* pcm, int frames) {
    const voice::PcmChunkHeader h{uint32_t(rate), uint16_t(channels), 0, uint32_t(frames)};
    return writeAll(&h, sizeof h) && writeAll(pcm, size_t(frames) * size_t(channels) * sizeof(int16_t));
}

}  // namespace

int main() {
    struct stat st {};
    if (fstat(0, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 2;
    void* map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, 0, 0);
    if (map == MAP_FAILED) return 2;
    if (!writeAll(voice::PcmMagic, sizeof voice::PcmMagic)) return 3;
    const char* error = nullptr;
    const bool ok = voice::DecodeMp3({static_cast<const unsigned char*>(map), size_t(st.st_size)}, emit, nullptr, &error);
    return ok ? 0 : 1;
}
