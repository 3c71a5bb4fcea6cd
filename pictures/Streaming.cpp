#include "Picture.h"
#include "Render.h"

#include <cstring>
#include <optional>

namespace velmora {

namespace {

// Reduces rows into the destination as the decoder hands them over, so that a reduced preview
// never holds the full-size picture.
class StreamingReceiver : public RowReceiver {
public:
    StreamingReceiver(const StreamingReduction& request, const DecoderProgress& progress)
        : request_(request), progress_(progress) {}

    bool Begin(int32_t width, int32_t height, bool bottomUp) override {
        PictureBitmap& dst = *request_.destination;
        if (width <= 0 || height <= 0) return false;
        const FittedSize fit = request_.fullSize
                                   ? FitSize(width, height, width, height)
                                   : FitSize(width, height, request_.boxWidth, request_.boxHeight);
        if (!dst.reset(fit.width, fit.height, request_.background)) return false;
        width_ = width;
        height_ = height;
        bottomUp_ = bottomUp;
        rows_ = 0;
        lastPercent_ = 0;
        reported_ = 0;
        reducer_.reset();
        copy_ = fit.width == width && fit.height == height;
        if (!copy_) reducer_.emplace(width, height, dst, bottomUp);
        return true;
    }

    bool Row(const uint8_t* bgr) override {
        if (rows_ >= height_) return false;
        PictureBitmap& dst = *request_.destination;
        if (copy_)
            std::memcpy(dst.row(bottomUp_ ? height_ - 1 - rows_ : rows_), bgr, dst.stride());
        else
            reducer_->Feed(bgr);
        ++rows_;
        const int percent = int(int64_t(rows_) * 100 / height_);
        if (percent == lastPercent_ || !progress_) return true;
        lastPercent_ = percent;
        // The destination rows finished since the previous report.
        const int32_t written = copy_ ? rows_ : reducer_->rowsWritten();
        const RowSpan span = bottomUp_ ? RowSpan{dst.height - written, dst.height - reported_}
                                       : RowSpan{reported_, written};
        reported_ = written;
        return progress_(bottomUp_ ? -percent : percent, span);
    }

private:
    StreamingReduction request_;
    const DecoderProgress& progress_;
    int32_t width_ = 0, height_ = 0, rows_ = 0, reported_ = 0;
    int lastPercent_ = 0;
    bool bottomUp_ = false;
    bool copy_ = false;
    std::optional<AreaReducer> reducer_;
};

}  // namespace

std::unique_ptr<RowReceiver> MakeStreamingReceiver(const StreamingReduction& request, const DecoderProgress& progress) {
    if (!request.destination) return nullptr;
    return std::make_unique<StreamingReceiver>(request, progress);
}

}  // namespace velmora
