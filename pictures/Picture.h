#pragma once
// Pictures as the rest of the program sees them: 24-bit rows of blue, green, red, whatever the
// file held, plus the hooks every long decode offers.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velmora {

// Colours here are 0x00BBGGRR like everywhere else in the program.
constexpr uint32_t White = 0x00FFFFFFu;

struct PictureBitmap {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // height rows of width*3 bytes, top row first

    size_t stride() const { return size_t(width) * 3; }
    uint8_t* row(int32_t y) { return pixels.data() + size_t(y) * stride(); }
    const uint8_t* row(int32_t y) const { return pixels.data() + size_t(y) * stride(); }
    bool empty() const { return width <= 0 || height <= 0; }
    // Sizes the bitmap and fills it with colour (0x00BBGGRR). False, and an empty bitmap, when
    // the size is not positive or the picture would exceed PictureMemoryLimit().
    bool reset(int32_t w, int32_t h, uint32_t colour = White);
    void clear() { width = height = 0; pixels.clear(); pixels.shrink_to_fit(); }
};

// The most bytes one decoded picture may take. A picture larger than this fails like a damaged
// file instead of exhausting memory. Fuzz targets lower it.
size_t PictureMemoryLimit();
void SetPictureMemoryLimit(size_t bytes);
// True when a w x h 24-bit picture fits the limit (and both sides are positive).
bool PictureFits(int64_t w, int64_t h);

// Rows completed since the previous call, in picture coordinates.
struct RowSpan {
    int32_t top = 0;
    int32_t bottom = 0;  // exclusive
};

// Called while decoding with the percentage done (negative for a bottom-up file in streaming
// mode) and the rows completed since the previous call. Returning false stops the decode at
// once; that is not a failure, and the rows decoded so far stay in the output.
using DecoderProgress = std::function<bool(int percent, RowSpan rows)>;
// Called by the scaling routines with a percentage; false stops them after the current row.
using ScaleProgress = std::function<bool(int percent)>;

struct GifAnimation;  // every frame of a GIF, for the viewer's animation

// The reduction of rows as they arrive, for the streaming decoders (JPEG, Targa, TIFF, PCX,
// Photoshop): nothing full-size is held.
struct StreamingReduction {
    PictureBitmap* destination = nullptr;
    int32_t boxWidth = 1;
    int32_t boxHeight = 1;
    bool fullSize = false;
    uint32_t background = White;
};

struct DecodeOptions {
    DecoderProgress progress;                 // only for the types that take one
    int denominator = 1;                      // JPEG: 1, 2, 4 or 8
    StreamingReduction* streaming = nullptr;  // only for the streaming types
    GifAnimation* gifHolder = nullptr;        // receives all frames of a GIF when given
};

struct PictureInfo {
    int32_t width = 0;   // as stored in the file (full size even for a reduced JPEG decode)
    int32_t height = 0;
    uint8_t bitsPerPixel = 0;  // the depth before conversion to 24 bits
};

// Where a decoder reads from: a file, or bytes in memory (tests and fuzz targets).
struct PictureSource {
    QString path;
    const uint8_t* data = nullptr;
    size_t size = 0;

    static PictureSource file(const QString& p) { return {p, nullptr, 0}; }
    static PictureSource memory(const void* d, size_t n) { return {{}, static_cast<const uint8_t*>(d), n}; }
};

// Opens a picture file for reading; -1 unless it is a regular file. A pipe or device named like
// a picture must never block a decoder (or the worker that runs it).
int OpenPictureFile(const QString& path);

// The whole content of a source: mapped for a file (guarded: a file truncated while it is
// mapped gives zeros and a failed decode instead of SIGBUS), borrowed for memory. Decoders read
// through this; empty data with ok() false when the file cannot be read or is not a regular file.
class SourceBytes {
public:
    explicit SourceBytes(const PictureSource& source);
    ~SourceBytes();
    SourceBytes(const SourceBytes&) = delete;
    SourceBytes& operator=(const SourceBytes&) = delete;
    bool ok() const { return ok_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool ok_ = false;
    void* map_ = nullptr;
    QByteArray copy_;  // where no mapping can be had
};

// Decoders hand their rows, converted to 24 bits, to a receiver in the order the file stores
// them. The receiver either assembles the whole picture or reduces rows as they arrive.
class RowReceiver {
public:
    virtual ~RowReceiver() = default;
    // The decoded size (reduced for a reduced JPEG decode) and the row order. False refuses the
    // picture (too large to hold), which the decoder reports as failure.
    virtual bool Begin(int32_t width, int32_t height, bool bottomUp) = 0;
    // One row of width*3 bytes, blue-green-red. False means stop: the decoder ends at once,
    // without failure.
    virtual bool Row(const uint8_t* bgr) = 0;
};

// Assembles the whole picture into a bitmap, placing rows of a bottom-up file from the last row
// upwards, and reports progress through a DecoderProgress as whole percentages change.
class FullBitmapReceiver : public RowReceiver {
public:
    FullBitmapReceiver(PictureBitmap& out, const DecoderProgress& progress);
    bool Begin(int32_t width, int32_t height, bool bottomUp) override;
    bool Row(const uint8_t* bgr) override;
    int32_t rowsDone() const { return rows_; }

private:
    PictureBitmap& out_;
    const DecoderProgress& progress_;
    bool bottomUp_ = false;
    int32_t rows_ = 0;
    int32_t reportedRows_ = 0;
    int lastPercent_ = -1;
};

// The picture type of a file name: the upper-case extension ("JPG", "TIFF", ...), or "" when
// the name is not one of the 30 picture types. Decided by the name alone.
QString PictureTypeOf(const QString& fileName);
bool IsPictureFile(const QString& fileName);
// True for the types whose decoders accept a DecoderProgress / StreamingReduction.
bool TypeTakesProgress(const QString& type);
bool TypeStreams(const QString& type);

// Decodes a picture into 24 bits. With options.streaming set (streaming types only), the rows
// go to the reduction's destination instead of out. Never throws; false on any failure.
bool DecodePicture(const PictureSource& source, const QString& type, const DecodeOptions& options,
                   PictureBitmap& out, PictureInfo& info);
bool DecodePicture(const QString& path, const QString& type, const DecodeOptions& options,
                   PictureBitmap& out, PictureInfo& info);

// The reported colour depth of a decoded picture, by the rules of its format.
uint8_t BitsPerPixelOf(const PictureInfo& info);

}  // namespace velmora

namespace velmora {
// The receiver behind StreamingReduction: fits the decoded size into the box, then reduces each
// row as it arrives into the destination, reporting progress (negative when bottom-up).
std::unique_ptr<RowReceiver> MakeStreamingReceiver(const StreamingReduction& request, const DecoderProgress& progress);
}  // namespace velmora
