#include "Decoders.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <libwmf/gd/gd.h>

namespace velmora::decoders {

namespace {

// libwmf allocates through us, so that a hostile metafile cannot take more than a picture may.
struct Budget {
    size_t used = 0;
    size_t limit = 0;
};
constexpr size_t Head = 16;  // keeps the caller's block aligned

void* BudgetMalloc(void* context, size_t size) {
    auto* b = static_cast<Budget*>(context);
    if (size > b->limit - b->used) return nullptr;
    auto* p = static_cast<unsigned char*>(std::malloc(size + Head));
    if (!p) return nullptr;
    std::memcpy(p, &size, sizeof size);
    b->used += size;
    return p + Head;
}

void BudgetFree(void* context, void* mem) {
    if (!mem) return;
    auto* b = static_cast<Budget*>(context);
    auto* p = static_cast<unsigned char*>(mem) - Head;
    size_t size = 0;
    std::memcpy(&size, p, sizeof size);
    b->used -= size;
    std::free(p);
}

void* BudgetRealloc(void* context, void* mem, size_t size) {
    if (!mem) return BudgetMalloc(context, size);
    auto* b = static_cast<Budget*>(context);
    auto* p = static_cast<unsigned char*>(mem) - Head;
    size_t old = 0;
    std::memcpy(&old, p, sizeof old);
    if (size > old && size - old > b->limit - b->used) return nullptr;
    auto* q = static_cast<unsigned char*>(std::realloc(p, size + Head));
    if (!q) return nullptr;
    std::memcpy(q, &size, sizeof size);
    b->used = b->used - old + size;
    return q + Head;
}

// The true-colour gd image that libwmf hands over is the caller's to free, and the library
// exports no destructor for it; this mirrors gd's own. (Only the playing child makes one.)
void FreeGdImage(gdImage* im) {
    if (!im) return;
    if (im->_tpixels) {
        std::free(im->_tpixels);
    } else if (im->tpixels) {
        for (int y = 0; y < im->sy; ++y) std::free(im->tpixels[y]);
    }
    std::free(im->tpixels);
    if (im->pixels) {
        for (int y = 0; y < im->sy; ++y) std::free(im->pixels[y]);
        std::free(im->pixels);
    }
    std::free(im->polyInts);
    std::free(im->style);
    if (im->clip) {
        std::free(im->clip->list);
        std::free(im->clip);
    }
    std::free(im);
}

struct Player {
    wmfAPI* api = nullptr;
    bool opened = false;
    ~Player() {
        if (!api) return;
        gdImage* image = static_cast<gdImage*>(WMF_GD_GetData(api)->gd_image);
        if (opened) wmf_mem_close(api);
        wmf_api_destroy(api);
        FreeGdImage(image);
    }
};

constexpr int PlaySeconds = 3;

// Waits for the child to end, killing it when it takes longer than the given time.
bool WaitFor(pid_t child, int seconds) {
    for (int waited = 0;; waited += 5) {
        int status = 0;
        const pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r < 0 && errno != EINTR) return false;
        if (waited >= seconds * 1000) {
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
            return false;
        }
        usleep(5000);
    }
}

bool IsEnhancedMetafile(const uint8_t* d, size_t n) {
    return n >= 44 && d[0] == 1 && d[1] == 0 && d[2] == 0 && d[3] == 0 && std::memcmp(d + 40, " EMF", 4) == 0;
}

}  // namespace

// Windows metafiles are played by libwmf onto a white true-colour canvas of the metafile's own
// size at 96 dots per inch (its text needs the URW Type 1 fonts). Enhanced metafiles have no
// player here and fail like damaged files.
bool DecodeMetafile(const PictureSource& source, const DecodeOptions&, RowReceiver& out, PictureInfo& info) {
    SourceBytes bytes(source);
    if (!bytes.ok() || bytes.size() < 18 || IsEnhancedMetafile(bytes.data(), bytes.size())) return false;
    // libwmf wants a writable buffer although it only reads; hand it a copy.
    std::vector<unsigned char> data(bytes.data(), bytes.data() + bytes.size());

    Budget budget{0, PictureMemoryLimit() + (size_t(16) << 20)};
    wmfAPI_Options options{};
    options.context = &budget;
    options.malloc = BudgetMalloc;
    options.realloc = BudgetRealloc;
    options.free = BudgetFree;
    options.function = wmf_gd_function;
    const unsigned long flags = WMF_OPT_ALLOC | WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR |
                                WMF_OPT_NO_DEBUG;
    Player player;
    if (wmf_api_create(&player.api, flags, &options) != wmf_E_None) return false;
    wmfAPI* api = player.api;
    if (wmf_mem_open(api, data.data(), long(data.size())) != wmf_E_None) return false;
    player.opened = true;
    wmfD_Rect bbox{};
    if (wmf_scan(api, 0, &bbox) != wmf_E_None) return false;
    unsigned int w = 0, h = 0;
    if (wmf_display_size(api, &w, &h, 96, 96) != wmf_E_None) return false;
    if (w == 0 || h == 0 || !PictureFits(w, h)) return false;
    info.width = int32_t(w);
    info.height = int32_t(h);
    info.bitsPerPixel = 24;  // drawn on a device-dependent surface

    // Playback runs in a child process that may take at most a few seconds: libwmf's drawing of
    // hostile metafiles (pens scaled to thousands of pixels, say) can take minutes, and a stuck
    // or crashing library must not take the program with it.
    const size_t pixelBytes = size_t(w) * size_t(h) * sizeof(int);
    void* shared = mmap(nullptr, pixelBytes + sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return false;
    struct Unmap {
        void* p;
        size_t n;
        ~Unmap() { munmap(p, n); }
    } unmap{shared, pixelBytes + sizeof(int)};
    auto* done = static_cast<volatile int*>(shared);
    *done = 0;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        alarm(PlaySeconds + 1);
        wmf_gd_t* gd = WMF_GD_GetData(api);
        gd->type = wmf_gd_image;
        gd->bbox = bbox;
        gd->width = w;
        gd->height = h;
        if (wmf_play(api, 0, &bbox) == wmf_E_None && gd->gd_image) {
            if (const int* px = wmf_gd_image_pixels(gd->gd_image)) {
                std::memcpy(static_cast<char*>(shared) + sizeof(int), px, pixelBytes);
                *done = 1;
            }
        }
        _exit(0);
    }
    if (!WaitFor(child, PlaySeconds) || *done != 1) return false;
    const int* pixels = reinterpret_cast<const int*>(static_cast<const char*>(shared) + sizeof(int));

    std::vector<uint8_t> bgr(size_t(w) * 3);
    if (!out.Begin(int32_t(w), int32_t(h), false)) return false;
    for (unsigned int y = 0; y < h; ++y) {
        const int* row = pixels + size_t(y) * w;
        for (unsigned int x = 0; x < w; ++x) {
            // gd's true colour: 7-bit alpha (127 = clear), then red, green, blue; shown on white.
            const unsigned p = unsigned(row[x]);
            const unsigned clear = (p >> 24) & 0x7F;
            const unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            bgr[size_t(x) * 3] = uint8_t((b * (127 - clear) + 255 * clear) / 127);
            bgr[size_t(x) * 3 + 1] = uint8_t((g * (127 - clear) + 255 * clear) / 127);
            bgr[size_t(x) * 3 + 2] = uint8_t((r * (127 - clear) + 255 * clear) / 127);
        }
        if (!out.Row(bgr.data())) return true;
    }
    return true;
}

}  // namespace velmora::decoders
