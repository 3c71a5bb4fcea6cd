#include "Decoders.h"
#include "pictures/Metafile.h"
#include "core/FileRead.h"

#include <QFile>
#include <QMutex>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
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
// exports no destructor for it; this mirrors gd's own.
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

using Clock = std::chrono::steady_clock;

// libwmf asks between records whether to go on; a metafile of a million cheap records stops at
// the deadline. A single record that takes long is the helper's time limit's business.
int PastDeadline(void* context, float) { return Clock::now() > *static_cast<Clock::time_point*>(context) ? 1 : 0; }

bool IsEnhancedMetafile(const uint8_t* d, size_t n) {
    return n >= 44 && d[0] == 1 && d[1] == 0 && d[2] == 0 && d[3] == 0 && std::memcmp(d + 40, " EMF", 4) == 0;
}

// What the helper writes: this tag, the width and height as 32-bit numbers of this machine,
// then the rows top to bottom, 3 bytes (blue, green, red) a pixel.
constexpr char HelperTag[4] = {'V', 'W', 'M', 'F'};
constexpr size_t HelperHeaderSize = 12;

// The helper runs as long as playing may take, plus its start-up.
constexpr int HelperSeconds = MetafilePlaySeconds + 2;

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

// The helper's receiver: the size once playing has succeeded, then each row as it is converted.
class PipeReceiver : public RowReceiver {
public:
    explicit PipeReceiver(int fd) : fd_(fd) {}
    bool Begin(int32_t width, int32_t height, bool) override {
        width_ = width;
        alarm(HelperSeconds);  // playing is done; handing over a large picture gets time of its own
        char head[HelperHeaderSize];
        const uint32_t w = uint32_t(width), h = uint32_t(height);
        std::memcpy(head, HelperTag, 4);
        std::memcpy(head + 4, &w, 4);
        std::memcpy(head + 8, &h, 4);
        return WriteAll(fd_, head, sizeof head);
    }
    bool Row(const uint8_t* bgr) override {
        failed_ = !WriteAll(fd_, bgr, size_t(width_) * 3);
        return !failed_;
    }
    bool failed() const { return failed_; }

private:
    int fd_;
    int32_t width_ = 0;
    bool failed_ = false;
};

QString& HelperSetting() {
    static QString program;
    return program;
}
QMutex g_helperLock;

// "velmora-tool" beside the running program.
QString DefaultHelper() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    const QString path = QFile::decodeName(QByteArray(self, n));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1) + QStringLiteral("velmora-tool");
}

// A running helper: killed and reaped when it goes out of scope, whether it has finished or not.
struct Helper {
    pid_t pid = -1;
    int out = -1;  // its standard output
    ~Helper() {
        if (out >= 0) ::close(out);
        if (pid > 0) {
            kill(pid, SIGKILL);
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        }
    }
};

// Starts the helper with the metafile as its standard input. The bytes go into an anonymous
// memory file rather than a pipe, so that handing them over can never block on a helper that
// does not read.
bool StartHelper(const uint8_t* data, size_t size, Helper& helper) {
    const QByteArray program = QFile::encodeName(MetafileHelper());
    if (program.isEmpty() || access(program.constData(), X_OK) != 0) return false;

    const int input = memfd_create("velmora-metafile", MFD_CLOEXEC);
    if (input < 0) return false;
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closeInput{input};
    if (!WriteAll(input, data, size) || lseek(input, 0, SEEK_SET) != 0) return false;

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    helper.out = pipeFds[0];
    struct Close closeWriteEnd{pipeFds[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Nothing of ours may reach it: no blocked signals, and default actions for the ones a
    // program may have chosen to ignore.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGALRM, SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    QByteArray limit = QByteArray::number(qulonglong(PictureMemoryLimit()));
    char command[] = "play-metafile";
    char* argv[] = {const_cast<char*>(program.constData()), command, limit.data(), nullptr};
    const int rc = posix_spawn(&helper.pid, program.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        helper.pid = -1;
        return false;
    }
    return true;
}

// Reads exactly size bytes from the helper before the deadline.
bool ReadFromHelper(int fd, void* buffer, size_t size, Clock::time_point deadline) {
    char* p = static_cast<char*>(buffer);
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, int(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        const ssize_t n = ::read(fd, p, size);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        if (n == 0) return false;  // it ended (or died) before handing over the whole picture
        p += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

}  // namespace velmora::decoders

namespace velmora {

using namespace decoders;

void SetMetafileHelper(const QString& program) {
    QMutexLocker locker(&g_helperLock);
    HelperSetting() = program;
}

QString MetafileHelper() {
    QMutexLocker locker(&g_helperLock);
    if (HelperSetting().isEmpty()) HelperSetting() = DefaultHelper();
    return HelperSetting();
}

// Windows metafiles are played by libwmf onto a white true-colour canvas of the metafile's own
// size at 96 dots per inch (its text needs the URW Type 1 fonts). Enhanced metafiles have no
// player here and fail like damaged files.
bool PlayMetafile(const uint8_t* bytes, size_t size, RowReceiver& out, PictureInfo& info) {
    if (!bytes || size < 18 || IsEnhancedMetafile(bytes, size)) return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(MetafilePlaySeconds);
    // libwmf wants a writable buffer although it only reads; hand it a copy.
    std::vector<unsigned char> data(bytes, bytes + size);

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

    Clock::time_point limit = deadline;
    wmf_status_function(api, &limit, PastDeadline);
    wmf_gd_t* gd = WMF_GD_GetData(api);
    gd->type = wmf_gd_image;
    gd->bbox = bbox;
    gd->width = w;
    gd->height = h;
    if (wmf_play(api, 0, &bbox) != wmf_E_None || !gd->gd_image) return false;
    const int* pixels = wmf_gd_image_pixels(gd->gd_image);
    if (!pixels) return false;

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

int ServeMetafile(int in, int out) {
    // A last guard of its own beside the decoder's: even a helper whose caller has gone away
    // ends soon. A crash inside libwmf leaves no core file behind.
    alarm(HelperSeconds);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const FileReadResult input = ReadWholeDescriptor(in, qint64(std::min<size_t>(PictureMemoryLimit(), INT64_MAX)));
    if (!input.ok()) return 1;
    PipeReceiver sink(out);
    PictureInfo info;
    const bool ok = PlayMetafile(reinterpret_cast<const uint8_t*>(input.bytes.constData()), size_t(input.bytes.size()),
                                 sink, info);
    return ok && !sink.failed() ? 0 : 1;
}

}  // namespace velmora

namespace velmora::decoders {

bool DecodeMetafile(const PictureSource& source, const DecodeOptions&, RowReceiver& out, PictureInfo& info) {
    SourceBytes bytes(source);
    if (!bytes.ok() || bytes.size() < 18 || IsEnhancedMetafile(bytes.data(), bytes.size())) return false;

    Helper helper;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(HelperSeconds);
    if (!StartHelper(bytes.data(), bytes.size(), helper)) return false;

    char head[HelperHeaderSize];
    if (!ReadFromHelper(helper.out, head, sizeof head, deadline) || std::memcmp(head, HelperTag, 4) != 0) return false;
    uint32_t w = 0, h = 0;
    std::memcpy(&w, head + 4, 4);
    std::memcpy(&h, head + 8, 4);
    if (!PictureFits(w, h)) return false;
    info.width = int32_t(w);
    info.height = int32_t(h);
    info.bitsPerPixel = 24;  // drawn on a device-dependent surface

    // The picture is played; its rows get the same time again to come over.
    const Clock::time_point rowsDeadline = Clock::now() + std::chrono::seconds(HelperSeconds);
    std::vector<uint8_t> row(size_t(w) * 3);
    if (!out.Begin(int32_t(w), int32_t(h), false)) return false;
    for (uint32_t y = 0; y < h; ++y) {
        if (!ReadFromHelper(helper.out, row.data(), row.size(), rowsDeadline)) return false;
        if (!out.Row(row.data())) return true;
    }
    return true;
}

}  // namespace velmora::decoders
