#include "Decoders.h"
#include "JpegSize.h"

#include <algorithm>
#include <climits>
#include <QFile>
#include <csetjmp>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace velmora::decoders {

namespace {

// libjpeg reports errors by calling error_exit, which must not return. We jump back to the one
// frame that called into the library; no C++ object lives between that frame and libjpeg.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level) {
    // A premature end of data is a truncated file, not a picture with a grey bottom.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) ErrorExit(cinfo);
}

void OutputMessage(j_common_ptr) {}

// Everything the decode touches after setjmp lives here, in memory the jump cannot lose.
struct JpegJob {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    const uint8_t* data = nullptr;
    std::FILE* file = nullptr;  // read in small pieces rather than mapped, so memory stays flat
    size_t size = 0;
    int denominator = 1;
    RowReceiver* out = nullptr;
    PictureInfo* info = nullptr;
    std::vector<uint8_t> rows;  // decoded rows as the library writes them
    std::vector<uint8_t> bgr;   // one row converted to blue-green-red
    bool headerOnly = false;
};

void SetUp(JpegJob& job) {
    job.cinfo.err = jpeg_std_error(&job.err.pub);
    job.err.pub.error_exit = ErrorExit;
    job.err.pub.emit_message = EmitMessage;
    job.err.pub.output_message = OutputMessage;
    jpeg_create_decompress(&job.cinfo);
    // Huge progressive files need whole-image coefficient buffers; cap them like pictures.
    job.cinfo.mem->max_memory_to_use = long(std::min<size_t>(PictureMemoryLimit(), size_t(LONG_MAX)));
    if (job.file)
        jpeg_stdio_src(&job.cinfo, job.file);
    else
        jpeg_mem_src(&job.cinfo, job.data, static_cast<unsigned long>(job.size));
}

// Returns false on failure; true when finished or stopped by the receiver.
bool Run(JpegJob& job) {
    jpeg_decompress_struct& cinfo = job.cinfo;
    if (setjmp(job.err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    SetUp(job);
    jpeg_read_header(&cinfo, TRUE);
    job.info->width = int32_t(cinfo.image_width);
    job.info->height = int32_t(cinfo.image_height);
    if (job.headerOnly) {
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    // A sequential Huffman file spends at least two bits on each 8 x 8 block of every component;
    // a file far too short for its stated size is truncated, and holding its size would be waste.
    if (!cinfo.arith_code && !cinfo.progressive_mode) {
        const uint64_t blocks = (uint64_t(cinfo.image_width) + 7) / 8 * ((uint64_t(cinfo.image_height) + 7) / 8);
        if (blocks * 2 > uint64_t(job.size) * 8 * 4) {  // generous: subsampled components have fewer blocks
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
    }

    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    const bool invertedCmyk = cmyk && cinfo.saw_Adobe_marker;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
    job.info->bitsPerPixel = grey ? 8 : 24;
    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(job.denominator);
    if (job.denominator > 1) {
        // The reduced decodes make thumbnails; smoothing chroma there buys nothing visible.
        cinfo.do_fancy_upsampling = FALSE;
    }
    jpeg_calc_output_dimensions(&cinfo);
    const int32_t w = int32_t(cinfo.output_width), h = int32_t(cinfo.output_height);
    if (!PictureFits(w, 1) || h <= 0 || !job.out->Begin(w, h, false)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    const int comps = cinfo.output_components;
    const size_t rowBytes = size_t(w) * size_t(comps);
    const int band = std::max(1, cinfo.rec_outbuf_height);
    job.rows.resize(rowBytes * size_t(band));
    job.bgr.resize(size_t(w) * 3);
    JSAMPROW pointers[16];
    for (int i = 0; i < band && i < 16; ++i) pointers[i] = job.rows.data() + rowBytes * size_t(i);
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION got = jpeg_read_scanlines(&cinfo, pointers, JDIMENSION(std::min(band, 16)));
        if (got == 0) {  // suspension cannot happen with a memory source
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        for (JDIMENSION r = 0; r < got; ++r) {
            const uint8_t* src = pointers[r];
            const uint8_t* row = src;
            if (grey) {
                uint8_t* d = job.bgr.data();
                for (int32_t x = 0; x < w; ++x, d += 3) d[0] = d[1] = d[2] = src[x];
                row = job.bgr.data();
            } else if (cmyk) {
                uint8_t* d = job.bgr.data();
                for (int32_t x = 0; x < w; ++x, d += 3, src += 4) {
                    unsigned c = src[0], m = src[1], y = src[2], k = src[3];
                    if (!invertedCmyk) {
                        c = 255 - c;
                        m = 255 - m;
                        y = 255 - y;
                        k = 255 - k;
                    }
                    d[0] = uint8_t(y * k / 255);
                    d[1] = uint8_t(m * k / 255);
                    d[2] = uint8_t(c * k / 255);
                }
                row = job.bgr.data();
            }
            if (!job.out->Row(row)) {
                jpeg_abort_decompress(&cinfo);
                jpeg_destroy_decompress(&cinfo);
                return true;
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Sets up the job's input: a file is read through stdio, memory is used in place.
class JpegInput {
public:
    explicit JpegInput(const PictureSource& source) {
        if (source.path.isEmpty()) {
            bytes_ = std::make_unique<SourceBytes>(source);
            ok_ = bytes_->ok() && bytes_->size() >= 4;
            return;
        }
        const int fd = OpenPictureFile(source.path);
        file_ = fd >= 0 ? fdopen(fd, "rb") : nullptr;
        if (fd >= 0 && !file_) ::close(fd);
        struct stat st {};
        ok_ = file_ && fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 4;
        size_ = ok_ ? size_t(st.st_size) : 0;
    }
    ~JpegInput() {
        if (file_) std::fclose(file_);
    }
    bool ok() const { return ok_; }
    void fill(JpegJob& job) const {
        job.file = file_;
        job.data = bytes_ ? bytes_->data() : nullptr;
        job.size = bytes_ ? bytes_->size() : size_;
    }

private:
    std::unique_ptr<SourceBytes> bytes_;
    std::FILE* file_ = nullptr;
    size_t size_ = 0;
    bool ok_ = false;
};

}  // namespace

bool DecodeJpeg(const PictureSource& source, const DecodeOptions& options, RowReceiver& out, PictureInfo& info) {
    JpegInput input(source);
    if (!input.ok()) return false;
    JpegJob job;
    input.fill(job);
    job.denominator = options.denominator;
    job.out = &out;
    job.info = &info;
    return Run(job);
}

bool JpegPictureSize(const PictureSource& source, int32_t& width, int32_t& height) {
    JpegInput input(source);
    if (!input.ok()) return false;
    PictureInfo info;
    JpegJob job;
    input.fill(job);
    job.info = &info;
    job.headerOnly = true;
    if (!Run(job)) return false;
    width = info.width;
    height = info.height;
    return width > 0 && height > 0;
}

}  // namespace velmora::decoders
