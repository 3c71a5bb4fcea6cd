#include "Pictures.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <gif_lib.h>
#include <jpeglib.h>

namespace card {

// ---- JPEG -----------------------------------------------------------------------------------

namespace {

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegFail(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    longjmp(e->jump, 1);
}

void jpegQuiet(j_common_ptr, int) {}  // corrupt data warnings: show what decodes

// A progressive JPEG can hold thousands of tiny scans that each cost a full pass: cap them.
void jpegProgress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number > 300) {
            auto* e = reinterpret_cast<JpegError*>(cinfo->err);
            std::snprintf(e->message, sizeof e->message, "the JPEG has too many scans");
            longjmp(e->jump, 1);
        }
    }
}

// Owns the decompressor so that every exit, the longjmp ones included, releases it.
struct Decompressor {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    jpeg_progress_mgr progress{};
    Decompressor() {
        cinfo.err = jpeg_std_error(&err.mgr);
        err.mgr.error_exit = jpegFail;
        err.mgr.emit_message = jpegQuiet;
        err.message[0] = 0;
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

bool headerFits(const jpeg_decompress_struct& c, std::string* error) {
    if (c.image_width == 0 || c.image_height == 0) {
        *error = "the JPEG has no pixels";
        return false;
    }
    if (int64_t(c.image_width) * c.image_height > MaxSourcePixels) {
        *error = "the JPEG is too large (" + std::to_string(c.image_width) + " x " + std::to_string(c.image_height) + ")";
        return false;
    }
    return true;
}

}  // namespace

bool JpegSize(Bytes data, Size* size, std::string* error) {
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        *error = "the picture is not a JPEG";
        return false;
    }
    Decompressor d;
    if (setjmp(d.err.jump)) {
        *error = std::string("the JPEG is damaged: ") + d.err.message;
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    jpeg_mem_src(&d.cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&d.cinfo, TRUE);
    if (!headerFits(d.cinfo, error)) return false;
    size->width = int(d.cinfo.image_width);
    size->height = int(d.cinfo.image_height);
    return true;
}

bool DecodeJpeg(Bytes data, Size atLeast, Image* out, std::string* error) {
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        *error = "the picture is not a JPEG";
        return false;
    }
    Decompressor d;
    // Everything that must survive a longjmp lives outside the setjmp frame's locals.
    Image img;
    std::vector<unsigned char> cmykRow;
    if (setjmp(d.err.jump)) {
        *error = std::string("the JPEG is damaged: ") + d.err.message;
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    // Coefficient buffers of a progressive picture grow with its size: keep them bounded.
    d.cinfo.mem->max_memory_to_use = 768L * 1024 * 1024;
    d.progress.progress_monitor = jpegProgress;
    d.cinfo.progress = &d.progress;
    jpeg_mem_src(&d.cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&d.cinfo, TRUE);
    if (!headerFits(d.cinfo, error)) return false;

    // The smallest DCT reduction that still covers the wanted size: decoding a 4000 x 3000
    // photo for a 1000-pixel window takes a quarter of the work and a sixteenth of the memory.
    int num = 8;
    if (atLeast.width > 0 && atLeast.height > 0) {
        for (int n = 1; n <= 8; ++n) {
            const int64_t w = (int64_t(d.cinfo.image_width) * n + 7) / 8;
            const int64_t h = (int64_t(d.cinfo.image_height) * n + 7) / 8;
            if (w >= atLeast.width && h >= atLeast.height) {
                num = n;
                break;
            }
        }
    }
    d.cinfo.scale_num = unsigned(num);
    d.cinfo.scale_denom = 8;
    const bool cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
    d.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    d.cinfo.dct_method = JDCT_ISLOW;
    // Reduced pictures are resampled again anyway: plain chroma upsampling is as good there.
    if (num < 8) d.cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&d.cinfo);
    const int w = int(d.cinfo.output_width), h = int(d.cinfo.output_height);
    if (w <= 0 || h <= 0 || int64_t(w) * h > MaxSourcePixels) {
        *error = "the JPEG decodes to no usable size";
        return false;
    }
    img = Image(w, h);
    if (cmyk) cmykRow.resize(size_t(w) * 4);
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        const int y = int(d.cinfo.output_scanline);
        if (cmyk) {
            JSAMPROW row = cmykRow.data();
            jpeg_read_scanlines(&d.cinfo, &row, 1);
            uint32_t* o = img.row(y);
            // Adobe writes CMYK inverted; the product with K gives the visible colour.
            for (int x = 0; x < w; ++x) {
                const unsigned char* p = &cmykRow[size_t(x) * 4];
                const uint32_t k = p[3];
                o[x] = 0xFF000000u | (p[0] * k / 255) << 16 | (p[1] * k / 255) << 8 | (p[2] * k / 255);
            }
        } else {
            JSAMPROW row = reinterpret_cast<JSAMPROW>(img.row(y));
            jpeg_read_scanlines(&d.cinfo, &row, 1);
        }
    }
    jpeg_finish_decompress(&d.cinfo);
    for (auto& p : img.px) p |= 0xFF000000u;
    *out = std::move(img);
    return true;
}

// ---- GIF ------------------------------------------------------------------------------------

namespace {

struct MemoryInput {
    Bytes data;
    size_t pos = 0;
};

int readInput(GifFileType* gif, GifByteType* buf, int n) {
    auto* in = static_cast<MemoryInput*>(gif->UserData);
    const size_t take = std::min<size_t>(size_t(std::max(n, 0)), in->data.size() - in->pos);
    std::memcpy(buf, in->data.data() + in->pos, take);
    in->pos += take;
    return int(take);
}

struct GifHandle {
    GifFileType* gif = nullptr;
    ~GifHandle() {
        int err = 0;
        if (gif) DGifCloseFile(gif, &err);
    }
};

// Limits on what one GIF may make us hold.
constexpr int MaxGifSide = 16384;
constexpr int64_t MaxGifScreenPixels = 16 * 1024 * 1024;  // the composed canvas, 64 MB
constexpr int MaxGifFrames = 4000;
constexpr int64_t MaxGifIndexBytes = 256LL * 1024 * 1024;

std::vector<uint32_t> paletteOf(const ColorMapObject* map) {
    std::vector<uint32_t> pal(256, 0xFF000000u);
    if (!map || !map->Colors) return pal;
    const int n = std::clamp(map->ColorCount, 0, 256);
    for (int i = 0; i < n; ++i) {
        const GifColorType& c = map->Colors[i];
        pal[size_t(i)] = 0xFF000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
    }
    return pal;
}

}  // namespace

bool LooksLikeGif(Bytes data) { return data.size() >= 6 && std::memcmp(data.data(), "GIF8", 4) == 0; }

bool GifAnimation::load(Bytes data, std::string* error) {
    *this = GifAnimation();
    if (!LooksLikeGif(data)) {
        *error = "the picture is not a GIF";
        return false;
    }
    MemoryInput input{data, 0};
    int err = 0;
    GifHandle h;
    h.gif = DGifOpen(&input, readInput, &err);
    if (!h.gif) {
        *error = std::string("the GIF cannot be read: ") + GifErrorString(err);
        return false;
    }
    GifFileType* gif = h.gif;
    width_ = gif->SWidth;
    height_ = gif->SHeight;
    if (width_ <= 0 || height_ <= 0 || width_ > MaxGifSide || height_ > MaxGifSide ||
        int64_t(width_) * height_ > MaxGifScreenPixels) {
        *error = "the GIF has an unusable size";
        return false;
    }
    const std::vector<uint32_t> global = paletteOf(gif->SColorMap);
    if (gif->SColorMap && gif->SBackGroundColor >= 0 && gif->SBackGroundColor < 256)
        background_ = global[size_t(gif->SBackGroundColor)];

    int64_t held = 0;
    GraphicsControlBlock gcb{};
    bool haveGcb = false;
    bool done = false;
    std::string damage;
    while (!done) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            damage = GifErrorString(gif->Error);
            break;
        }
        switch (type) {
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
                damage = GifErrorString(gif->Error);
                done = true;
                break;
            }
            bool netscape = false;
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4)
                haveGcb = DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK;
            else if (code == APPLICATION_EXT_FUNC_CODE && ext && ext[0] == 11 && std::memcmp(ext + 1, "NETSCAPE2.0", 11) == 0)
                netscape = true;
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
                    damage = GifErrorString(gif->Error);
                    done = true;
                    break;
                }
                if (netscape && ext && ext[0] >= 3 && ext[1] == 1) loops_ = ext[2] | ext[3] << 8;
                netscape = false;
            }
            break;
        }
        case IMAGE_DESC_RECORD_TYPE: {
            if (DGifGetImageDesc(gif) == GIF_ERROR) {
                damage = GifErrorString(gif->Error);
                done = true;
                break;
            }
            const GifImageDesc& d = gif->Image;
            Frame f;
            f.x = d.Left;
            f.y = d.Top;
            f.w = d.Width;
            f.h = d.Height;
            if (f.w <= 0 || f.h <= 0 || f.w > MaxGifSide || f.h > MaxGifSide) {
                damage = "a frame has an unusable size";
                done = true;
                break;
            }
            held += int64_t(f.w) * f.h;
            if (held > MaxGifIndexBytes || int(frames_.size()) >= MaxGifFrames) {
                done = true;  // enough to show: the rest of a giant animation is dropped
                break;
            }
            f.palette = d.ColorMap ? paletteOf(d.ColorMap) : global;
            if (haveGcb) {
                f.delayCs = gcb.DelayTime;
                f.disposal = gcb.DisposalMode;
                f.transparent = gcb.TransparentColor;
            }
            haveGcb = false;
            f.index.assign(size_t(f.w) * size_t(f.h), 0);
            bool ok = true;
            if (d.Interlace) {
                static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
                for (int pass = 0; pass < 4 && ok; ++pass)
                    for (int y = start[pass]; y < f.h && ok; y += step[pass])
                        ok = DGifGetLine(gif, f.index.data() + size_t(y) * size_t(f.w), f.w) != GIF_ERROR;
            } else {
                for (int y = 0; y < f.h && ok; ++y)
                    ok = DGifGetLine(gif, f.index.data() + size_t(y) * size_t(f.w), f.w) != GIF_ERROR;
            }
            // A frame cut short still shows what arrived, as browsers do; nothing after it is read.
            frames_.push_back(std::move(f));
            if (!ok) {
                damage = GifErrorString(gif->Error);
                done = true;
            }
            break;
        }
        case TERMINATE_RECORD_TYPE:
        default:
            done = true;
            break;
        }
    }
    if (frames_.empty()) {
        *error = "the GIF holds no picture" + (damage.empty() ? std::string() : ": " + damage);
        return false;
    }
    return true;
}

int GifAnimation::delayMs(int i) const {
    if (i < 0 || i >= frameCount()) return 100;
    const int cs = frames_[size_t(i)].delayCs;
    // Viewers treat 0 and 1 as "as fast as a slow machine could": 100 ms.
    return cs <= 1 ? 100 : std::max(20, cs * 10);
}

void GifAnimation::apply(const Frame& f, Image* canvas) {
    const int x0 = std::max(0, f.x), y0 = std::max(0, f.y);
    const int x1 = std::min(width_, f.x + f.w), y1 = std::min(height_, f.y + f.h);
    if (f.disposal == DISPOSE_PREVIOUS) {
        restore_.assign(canvas->px.begin(), canvas->px.end());
    }
    for (int y = y0; y < y1; ++y) {
        const uint8_t* in = f.index.data() + size_t(y - f.y) * size_t(f.w);
        uint32_t* out = canvas->row(y);
        for (int x = x0; x < x1; ++x) {
            const int i = in[x - f.x];
            if (i == f.transparent) continue;
            out[x] = f.palette[size_t(i)];
        }
    }
}

void GifAnimation::composeUpTo(int i, Image* canvas) {
    if (frames_.empty()) return;
    i = std::clamp(i, 0, frameCount() - 1);
    if (canvas->width != width_ || canvas->height != height_ || i <= composed_) {
        // The first frame shows over the background colour, transparent pixels included; browsers
        // show those as the page behind, and a card has no page behind.
        *canvas = Image(width_, height_, background_);
        composed_ = -1;
    }
    while (composed_ < i) {
        // Dispose of the frame that was shown before drawing the next one.
        if (composed_ >= 0) {
            const Frame& prev = frames_[size_t(composed_)];
            if (prev.disposal == DISPOSE_BACKGROUND) {
                const int x0 = std::max(0, prev.x), y0 = std::max(0, prev.y);
                const int x1 = std::min(width_, prev.x + prev.w), y1 = std::min(height_, prev.y + prev.h);
                for (int y = y0; y < y1; ++y) std::fill(canvas->row(y) + x0, canvas->row(y) + x1, background_);
            } else if (prev.disposal == DISPOSE_PREVIOUS && restore_.size() == canvas->px.size()) {
                canvas->px = restore_;
            }
        }
        ++composed_;
        apply(frames_[size_t(composed_)], canvas);
    }
}

bool DecodeCover(Bytes data, int pictureType, Size want, CoverPicture* out, std::string* error) {
    // The type byte says what the maker thought; the bytes say what it is.
    if (LooksLikeGif(data)) {
        out->animated = true;
        if (!out->gif.load(data, error)) return false;
        if (out->gif.frameCount() == 1) {
            out->animated = false;
            out->gif.composeUpTo(0, &out->still);
        }
        return true;
    }
    (void)pictureType;
    out->animated = false;
    return DecodeJpeg(data, want, &out->still, error);
}

}  // namespace card
