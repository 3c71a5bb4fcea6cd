#include "Picture.h"

#include "decoders/Decoders.h"
#include "core/FileRead.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {
std::atomic<size_t> g_memoryLimit{size_t(1) << 30};  // 1 GiB: a 16000 x 12000 photo fits
}

size_t PictureMemoryLimit() { return g_memoryLimit.load(); }
void SetPictureMemoryLimit(size_t bytes) { g_memoryLimit.store(bytes); }

bool PictureFits(int64_t w, int64_t h) {
    if (w <= 0 || h <= 0 || w > INT32_MAX / 3 || h > INT32_MAX) return false;
    return uint64_t(w) * uint64_t(h) * 3u <= PictureMemoryLimit();
}

bool PictureBitmap::reset(int32_t w, int32_t h, uint32_t colour) {
    if (!PictureFits(w, h)) {
        clear();
        return false;
    }
    width = w;
    height = h;
    const uint8_t b = uint8_t(colour >> 16), g = uint8_t(colour >> 8), r = uint8_t(colour);
    // One pass over the memory: a large picture pays for every extra one.
    if (b == g && g == r) {
        pixels.assign(size_t(w) * size_t(h) * 3, b);
    } else {
        pixels.assign(size_t(w) * size_t(h) * 3, 0);
        for (size_t i = 0; i < pixels.size(); i += 3) {
            pixels[i] = b;
            pixels[i + 1] = g;
            pixels[i + 2] = r;
        }
    }
    return true;
}

int OpenPictureFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // Back to ordinary blocking reads for the regular file it is.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {

// Picture files are mapped, not read: decoders touch only what they need, and nothing is
// copied. A mapped file that someone truncates meanwhile would end the whole program with
// SIGBUS at the first page past the new end. The guard below catches exactly those faults: it
// puts zero-filled memory where the lost pages were, so the decoder carries on harmlessly, and
// marks the source, so that the decode then fails like that of a damaged file.
//
// SIGBUS from a memory access goes to the thread that made it, so each thread keeps its own
// list of live mappings, which its handler reads without locks.
struct Mappings {
    static constexpr int Max = 4;  // sources live at once on one thread (a picture and its palette)
    uintptr_t start[Max];
    size_t length[Max];  // whole pages
    bool lost[Max];
    int count;
};
__attribute__((tls_model("initial-exec"))) thread_local Mappings t_mappings;
// Set when a source of this thread lost pages; DecodePicture then reports failure.
thread_local bool t_sourceCutShort = false;

struct sigaction g_previousBusAction;
size_t g_pageSize = 4096;

void OnBusError(int signal, siginfo_t* info, void* context) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    Mappings& m = t_mappings;
    for (int i = 0; i < m.count; ++i) {
        if (at - m.start[i] >= m.length[i]) continue;
        const uintptr_t page = at & ~uintptr_t(g_pageSize - 1);
        void* zeros = mmap(reinterpret_cast<void*>(page), m.start[i] + m.length[i] - page, PROT_READ,
                           MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (zeros != MAP_FAILED) {
            m.lost[i] = true;
            return;  // the access is made again, now on zeros
        }
    }
    // Not one of ours: whoever handled it before us, or the default (the program ends).
    const struct sigaction& prev = g_previousBusAction;
    if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
        prev.sa_sigaction(signal, info, context);
        return;
    }
    if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(signal);
        return;
    }
    ::signal(SIGBUS, SIG_DFL);
}

void GuardMappings() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_pageSize = size_t(sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigaction(SIGBUS, &action, &g_previousBusAction);
    });
}

}  // namespace

SourceBytes::SourceBytes(const PictureSource& source) {
    if (source.path.isEmpty()) {
        data_ = source.data;
        size_ = source.data ? source.size : 0;
        ok_ = true;
        return;
    }
    const int fd = OpenPictureFile(source.path);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    if (st.st_size == 0) {
        ok_ = true;
    } else if (t_mappings.count < Mappings::Max && uint64_t(st.st_size) <= SIZE_MAX) {
        GuardMappings();
        void* m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (m != MAP_FAILED) {
            Mappings& list = t_mappings;
            const int i = list.count;
            list.start[i] = reinterpret_cast<uintptr_t>(m);
            list.length[i] = (size_t(st.st_size) + g_pageSize - 1) & ~(g_pageSize - 1);
            list.lost[i] = false;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            list.count = i + 1;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            map_ = m;
            data_ = static_cast<const uint8_t*>(m);
            size_ = size_t(st.st_size);
            ok_ = true;
        }
    }
    ::close(fd);
    if (ok_) return;
    // No mapping to be had: read a copy, as large as the largest picture we would hold.
    FileReadResult r = ReadWholeFile(source.path, qint64(std::min<size_t>(PictureMemoryLimit(), INT64_MAX)));
    if (!r.ok()) return;
    copy_ = std::move(r.bytes);
    data_ = reinterpret_cast<const uint8_t*>(copy_.constData());
    size_ = size_t(copy_.size());
    ok_ = true;
}

SourceBytes::~SourceBytes() {
    if (!map_) return;
    Mappings& list = t_mappings;
    for (int i = 0; i < list.count; ++i) {
        if (list.start[i] != reinterpret_cast<uintptr_t>(map_)) continue;
        if (list.lost[i]) t_sourceCutShort = true;
        const int last = list.count - 1;
        list.start[i] = list.start[last];
        list.length[i] = list.length[last];
        list.lost[i] = list.lost[last];
        list.count = last;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        break;
    }
    munmap(map_, size_);
}

FullBitmapReceiver::FullBitmapReceiver(PictureBitmap& out, const DecoderProgress& progress)
    : out_(out), progress_(progress) {}

bool FullBitmapReceiver::Begin(int32_t width, int32_t height, bool bottomUp) {
    bottomUp_ = bottomUp;
    rows_ = reportedRows_ = 0;
    lastPercent_ = -1;
    return out_.reset(width, height, White);
}

bool FullBitmapReceiver::Row(const uint8_t* bgr) {
    if (rows_ >= out_.height) return false;
    const int32_t y = bottomUp_ ? out_.height - 1 - rows_ : rows_;
    std::memcpy(out_.row(y), bgr, out_.stride());
    ++rows_;
    if (!progress_) return true;
    const int percent = int(int64_t(rows_) * 100 / out_.height);
    if (percent == lastPercent_) return true;
    lastPercent_ = percent;
    RowSpan span = bottomUp_ ? RowSpan{out_.height - rows_, out_.height - reportedRows_} : RowSpan{reportedRows_, rows_};
    reportedRows_ = rows_;
    return progress_(percent, span);
}

QString PictureTypeOf(const QString& fileName) {
    auto tail = [&](int n) { return (fileName.size() < n ? fileName : fileName.right(n)).toUpper(); };
    const QString four = tail(4), five = tail(5);
    static const char* const fourTypes[] = {"JPG", "JPE", nullptr /* JPEG */, "BMP", "DIB", "RLE", "ICO", "WMF", "EMF",
                                            "TGA", "WIN", "VST", "VDA", "ICB", "TIF", nullptr /* TIFF */, "PCX", "PCC",
                                            "PSD", "PDD", "RPF", "RLA", "PPM", "PGM", "PBM", "PIC", "CEL", "PCD",
                                            "GIF", "CUT"};
    // Walk the table in its order; the two five-letter types sit at their places in it.
    for (size_t i = 0; i < sizeof fourTypes / sizeof *fourTypes; ++i) {
        if (!fourTypes[i]) {
            const QString t = i == 2 ? QStringLiteral("JPEG") : QStringLiteral("TIFF");
            if (five == QLatin1Char('.') + t) return t;
            continue;
        }
        const QString t = QLatin1String(fourTypes[i]);
        if (four == QLatin1Char('.') + t) return t;
    }
    return {};
}

bool IsPictureFile(const QString& fileName) { return !PictureTypeOf(fileName).isEmpty(); }

bool TypeStreams(const QString& t) {
    static const QStringList types = {"JPG", "JPE", "JPEG", "TGA", "WIN", "VST", "VDA", "ICB",
                                      "TIF", "TIFF", "PCX", "PCC", "PSD", "PDD"};
    return types.contains(t);
}

bool TypeTakesProgress(const QString& t) {
    static const QStringList types = {"RPF", "RLA", "PPM", "PGM", "PBM", "PIC", "CEL", "PCD", "CUT"};
    return TypeStreams(t) || types.contains(t);
}

namespace decoders {
Decoder DecoderFor(const QString& t) {
    if (t == "JPG" || t == "JPE" || t == "JPEG") return DecodeJpeg;
    if (t == "BMP" || t == "DIB" || t == "RLE") return DecodeBmp;
    if (t == "ICO") return DecodeIco;
    if (t == "WMF" || t == "EMF") return DecodeMetafile;
    if (t == "TGA" || t == "WIN" || t == "VST" || t == "VDA" || t == "ICB") return DecodeTarga;
    if (t == "TIF" || t == "TIFF") return DecodeTiff;
    if (t == "PCX" || t == "PCC") return DecodePcx;
    if (t == "PSD" || t == "PDD") return DecodePsd;
    if (t == "RPF" || t == "RLA") return DecodeRla;
    if (t == "PPM" || t == "PGM" || t == "PBM") return DecodePnm;
    if (t == "PIC" || t == "CEL") return DecodeAnimator;
    if (t == "PCD") return DecodePcd;
    if (t == "GIF") return DecodeGif;
    if (t == "CUT") return DecodeCut;
    return nullptr;
}
}  // namespace decoders

bool DecodePicture(const PictureSource& source, const QString& type, const DecodeOptions& options,
                   PictureBitmap& out, PictureInfo& info) {
    info = {};
    const decoders::Decoder decode = decoders::DecoderFor(type);
    if (!decode) return false;
    DecodeOptions opts = options;
    if (!TypeTakesProgress(type)) opts.progress = nullptr;
    if (!TypeStreams(type)) opts.streaming = nullptr;
    if (type != "JPG" && type != "JPE" && type != "JPEG") opts.denominator = 1;
    if (opts.denominator != 1 && opts.denominator != 2 && opts.denominator != 4 && opts.denominator != 8) return false;
    t_sourceCutShort = false;
    try {
        if (opts.streaming) {
            if (!opts.streaming->destination) return false;
            std::unique_ptr<RowReceiver> sink = MakeStreamingReceiver(*opts.streaming, opts.progress);
            if (!sink) return false;
            // A file cut short under the decoder gave zeros for its lost part: not a picture.
            return decode(source, opts, *sink, info) && !t_sourceCutShort;
        }
        FullBitmapReceiver sink(out, opts.progress);
        if (!decode(source, opts, sink, info) || t_sourceCutShort) {
            out.clear();
            return false;
        }
        return !out.empty();
    } catch (...) {
        // An allocation failure or a library error is a damaged picture to the caller.
        out.clear();
        return false;
    }
}

bool DecodePicture(const QString& path, const QString& type, const DecodeOptions& options, PictureBitmap& out,
                   PictureInfo& info) {
    return DecodePicture(PictureSource::file(path), type, options, out, info);
}

uint8_t BitsPerPixelOf(const PictureInfo& info) { return info.bitsPerPixel; }

}  // namespace velmora
