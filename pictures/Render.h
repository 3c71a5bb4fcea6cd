#pragma once
// Thumbnail and preview rendering, and the integer image routines both rest on. None of them
// enlarges a picture; all pixel arithmetic is integer with truncating division.

#include "Picture.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace velmora {

struct FittedSize {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const FittedSize&) const = default;
};

// The proportional fit in whole percent; never enlarges. A picture up to 1% larger than the box
// keeps its size.
FittedSize FitSize(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight);
// 1, 2, 4 or 8: the power-of-two reduction that leaves at most twice the box (when possible).
int ShrinkFactor(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight);

// Block average by 2, 4, 8, 16 or 32 in place (any other factor does nothing). Returns false
// when the callback stopped it; the bitmap is then unchanged.
bool BoxShrink(PictureBitmap& bitmap, int factor, const ScaleProgress& progress = {});
// Area average with 10-bit weights into destination (target size, background filled first).
// Only reduces: a target not smaller than the source gives an exact copy. False when stopped.
bool AreaResample(const PictureBitmap& source, PictureBitmap& destination, int32_t targetWidth,
                  int32_t targetHeight, uint32_t background, const ScaleProgress& progress = {});
// 3 x 3 cross sharpening in place; edge rows and columns keep their values. False when stopped.
bool Sharpen(PictureBitmap& bitmap, const ScaleProgress& progress = {});

// The row-by-row heart of AreaResample, shared with the streaming decoders: rows are fed in the
// order they are stored and each finished output row is written to the destination, from the
// top, or from the bottom for bottom-up feeding.
class AreaReducer {
public:
    // destination must already be sized targetWidth x targetHeight.
    AreaReducer(int32_t sourceWidth, int32_t sourceHeight, PictureBitmap& destination, bool bottomUp);
    // Adds one source row (sourceWidth*3 bytes, blue-green-red). Rows beyond sourceHeight are ignored.
    void Feed(const uint8_t* bgr);
    int32_t rowsFed() const { return fed_; }
    int32_t rowsWritten() const { return written_; }

private:
    void emitRow();
    template <typename T>
    void sumAlong(const T* values);
    void addColumns(const uint8_t* bgr);
    void flushColumns();

    // One output column: a run of whole-weight source columns, then the column that closes it,
    // part of whose weight goes to the next output column.
    struct Segment {
        int32_t runStart;
        int32_t edge;
        uint32_t edgeWeight;
        uint64_t weightSum;  // all horizontal weight of the output column
    };
    int32_t sw_, sh_;
    PictureBitmap& dst_;
    bool bottomUp_;
    std::vector<uint32_t> wy_;
    std::vector<Segment> segments_;
    std::vector<uint64_t> row_;  // the current row's weighted sums per output column and channel
    std::vector<uint64_t> acc_;  // those sums over the rows of the current output row
    // Whole-weight rows added down per byte before the weighting along the row, which is then
    // done once per batch instead of once per row (the sums are linear, so the bytes agree).
    std::vector<uint16_t> cols_;
    int32_t pendingRows_ = 0;
    bool addDown_ = false;
    uint64_t v_ = 0;
    int32_t fed_ = 0;
    int32_t written_ = 0;
};

// Every frame of a GIF as stored, for the viewer's animation, and the composition of frames
// onto a canvas with disposal and transparency.
struct GifFrame {
    int32_t left = 0, top = 0, width = 0, height = 0;  // inside the canvas (clipped)
    std::vector<uint8_t> indexes;                     // width*height colour indexes
    std::vector<uint32_t> palette;                    // 0x00BBGGRR, always 256 entries
    int transparentIndex = -1;                        // -1: none
    int disposal = 0;                                 // 0,1 keep; 2 restore background; 3 restore previous
    int delayCs = 0;                                  // delay after the frame, 1/100 s
    bool hasControl = false;                          // the frame had a graphic control extension
};

struct GifAnimation {
    int32_t width = 0, height = 0;  // logical screen
    uint32_t background = White;    // the header's background colour, 0x00BBGGRR
    bool hasBackground = false;     // false when the file has no global colour table
    int loopCount = 0;              // 0: forever
    std::vector<GifFrame> frames;
    void clear() { *this = GifAnimation{}; }
};

// Composes frames one after another onto a canvas that starts filled with a colour; transparent
// pixels show what lies beneath.
class GifComposer {
public:
    GifComposer(const GifAnimation& animation, uint32_t canvasColour);
    // Draws the next frame (disposing of the previous one first) into canvas; false when no frame
    // is left or the canvas cannot be held.
    bool Next(PictureBitmap& canvas);
    size_t nextIndex() const { return next_; }

private:
    const GifAnimation& anim_;
    uint32_t colour_;
    size_t next_ = 0;
    PictureBitmap saved_;  // the canvas before a "restore previous" frame
};

struct RenderResult {
    bool ok = false;
    int32_t width = 0;   // picture size as stored in the file
    int32_t height = 0;
    uint8_t bitsPerPixel = 0;  // thumbnails only
};

// The thumbnail of one browser cell: reduced decoding or block reduction, area fit into the box
// on white, then light sharpening. A stop through a callback is success with what is there.
RenderResult RenderThumbnail(const PictureSource& source, const QString& type, PictureBitmap& destination,
                             int32_t boxWidth, int32_t boxHeight, const ScaleProgress& scaleProgress = {},
                             const DecoderProgress& decoderProgress = {});
RenderResult RenderThumbnail(const QString& path, PictureBitmap& destination, int32_t boxWidth, int32_t boxHeight,
                             const ScaleProgress& scaleProgress = {}, const DecoderProgress& decoderProgress = {});

// The viewer's picture: fitted into the box or at full size. The five streaming types fill the
// destination while decoding (streamingProgress); the others decode first (loadingProgress) and
// are then fitted (scaleProgress). gifHolder, when given, receives every frame of a GIF.
RenderResult RenderPreview(const PictureSource& source, const QString& type, PictureBitmap& destination,
                           GifAnimation* gifHolder, uint32_t background, int32_t boxWidth, int32_t boxHeight,
                           bool fullSize, const ScaleProgress& scaleProgress = {},
                           const DecoderProgress& streamingProgress = {}, const DecoderProgress& loadingProgress = {});
RenderResult RenderPreview(const QString& path, PictureBitmap& destination, GifAnimation* gifHolder,
                           uint32_t background, int32_t boxWidth, int32_t boxHeight, bool fullSize,
                           const ScaleProgress& scaleProgress = {}, const DecoderProgress& streamingProgress = {},
                           const DecoderProgress& loadingProgress = {});

// Writes a picture as a baseline JPEG (4:2:0) at the given quality, atomically: the file is
// either the whole new picture or untouched. Converted pictures use quality 90.
bool EncodeJpeg(const PictureBitmap& bitmap, const QString& path, int quality = 90, QString* error = nullptr);

}  // namespace velmora
