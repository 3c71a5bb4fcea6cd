#include "Picture.h"

#include "decoders/Decoders.h"
#include "core/FileRead.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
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

SourceBytes::SourceBytes(const PictureSource& source) {
    if (!source.path.isEmpty()) {
        // Read, not mapped: a mapped file that someone truncates while a decoder walks it kills
        // the whole program with SIGBUS; a copy only ends early, which the decoders take as a
        // damaged file. A file larger than the largest picture we would hold is refused.
        FileReadResult r = ReadWholeFile(source.path, qint64(std::min<size_t>(PictureMemoryLimit(), INT64_MAX)));
        if (!r.ok()) return;
        copy_ = std::move(r.bytes);
        data_ = reinterpret_cast<const uint8_t*>(copy_.constData());
        size_ = size_t(copy_.size());
        ok_ = true;
        return;
    }
    data_ = source.data;
    size_ = source.data ? source.size : 0;
    ok_ = true;
}

SourceBytes::~SourceBytes() = default;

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
    try {
        if (opts.streaming) {
            if (!opts.streaming->destination) return false;
            std::unique_ptr<RowReceiver> sink = MakeStreamingReceiver(*opts.streaming, opts.progress);
            if (!sink) return false;
            return decode(source, opts, *sink, info);
        }
        FullBitmapReceiver sink(out, opts.progress);
        if (!decode(source, opts, sink, info)) {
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
