#include "Decoders.h"
#include "pictures/Render.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <gif_lib.h>

namespace velmora::decoders {

namespace {

struct MemoryInput {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int ReadInput(GifFileType* gif, GifByteType* buf, int n) {
    auto* in = static_cast<MemoryInput*>(gif->UserData);
    if (n <= 0) return 0;
    const size_t count = std::min(size_t(n), in->size - in->pos);
    std::memcpy(buf, in->data + in->pos, count);
    in->pos += count;
    return int(count);
}

struct GifHandle {
    GifFileType* gif = nullptr;
    ~GifHandle() {
        int err = 0;
        if (gif) DGifCloseFile(gif, &err);
    }
};

std::vector<uint32_t> PaletteOf(const ColorMapObject* map) {
    std::vector<uint32_t> p(256, 0);
    for (int i = 0; i < map->ColorCount && i < 256; ++i) {
        const GifColorType& c = map->Colors[i];
        p[size_t(i)] = uint32_t(c.Blue) << 16 | uint32_t(c.Green) << 8 | c.Red;
    }
    return p;
}

// Skips the rest of an image's data without decompressing it.
bool SkipImage(GifFileType* gif) {
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
    while (block) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
    }
    return true;
}

// Reads one image's indexes into a width x height buffer (de-interlaced); indexes past the
// colour table make the file damaged.
bool ReadImage(GifFileType* gif, std::vector<uint8_t>& pixels, int colours) {
    const GifImageDesc& d = gif->Image;
    const int w = d.Width, h = d.Height;
    pixels.resize(size_t(w) * size_t(h));
    if (d.Interlace) {
        static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = start[pass]; y < h; y += step[pass])
                if (DGifGetLine(gif, pixels.data() + size_t(y) * w, w) == GIF_ERROR) return false;
    } else {
        for (int y = 0; y < h; ++y)
            if (DGifGetLine(gif, pixels.data() + size_t(y) * w, w) == GIF_ERROR) return false;
    }
    for (uint8_t i : pixels)
        if (i >= colours) return false;
    return true;
}

}  // namespace

bool DecodeGif(const PictureSource& source, const DecodeOptions& options, RowReceiver& out, PictureInfo& info) {
    SourceBytes bytes(source);
    if (!bytes.ok() || bytes.size() < 13) return false;
    MemoryInput input{bytes.data(), bytes.size(), 0};
    GifHandle handle;
    int err = 0;
    handle.gif = DGifOpen(&input, ReadInput, &err);
    if (!handle.gif) return false;
    GifFileType* gif = handle.gif;
    if (gif->SWidth <= 0 || gif->SHeight <= 0 || !PictureFits(gif->SWidth, gif->SHeight)) return false;

    GifAnimation local;
    GifAnimation& anim = options.gifHolder ? *options.gifHolder : local;
    anim.clear();
    anim.width = gif->SWidth;
    anim.height = gif->SHeight;
    int depth = 0;
    if (gif->SColorMap) {
        depth = gif->SColorMap->BitsPerPixel;
        if (gif->SBackGroundColor < gif->SColorMap->ColorCount) {
            const GifColorType& c = gif->SColorMap->Colors[gif->SBackGroundColor];
            anim.background = uint32_t(c.Blue) << 16 | uint32_t(c.Green) << 8 | c.Red;
            anim.hasBackground = true;
        }
    }

    // Frames are held only while they fit the memory a picture may take.
    size_t held = size_t(anim.width) * size_t(anim.height) * 3;
    const bool keepAll = options.gifHolder != nullptr;
    bool framesEnded = false;  // a damaged later frame ends the animation, not the picture
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    bool haveGcb = false;
    std::vector<uint8_t> pixels;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            if (anim.frames.empty()) return false;
            break;
        }
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
                if (anim.frames.empty()) return false;
                break;
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                haveGcb = DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK;
            }
            const bool looping = code == APPLICATION_EXT_FUNC_CODE && ext && ext[0] == 11 &&
                                 std::memcmp(ext + 1, "NETSCAPE2.0", 11) == 0;
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
                    if (anim.frames.empty()) return false;
                    ext = nullptr;
                    framesEnded = true;
                } else if (looping && ext && ext[0] >= 3 && ext[1] == 1) {
                    anim.loopCount = ext[2] | ext[3] << 8;
                }
            }
            if (framesEnded) break;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) {
            if (anim.frames.empty()) return false;
            break;
        }
        const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
        if (gif->Image.ColorMap) depth = std::max(depth, gif->Image.ColorMap->BitsPerPixel);
        const GifImageDesc& d = gif->Image;
        const bool wanted = !framesEnded && (anim.frames.empty() || keepAll);
        const int64_t frameBytes = int64_t(d.Width) * d.Height;
        if (!wanted || !map || d.Width <= 0 || d.Height <= 0 || held + size_t(frameBytes) > PictureMemoryLimit()) {
            if (anim.frames.empty()) return false;  // the first frame must be whole
            framesEnded = true;
            if (!SkipImage(gif)) break;
            haveGcb = false;
            continue;
        }
        if (!ReadImage(gif, pixels, map->ColorCount)) {
            if (anim.frames.empty()) return false;
            framesEnded = true;
            break;
        }
        GifFrame f;
        // Parts of a frame outside the logical screen are never shown.
        const int32_t left = std::min<int32_t>(d.Left, anim.width), top = std::min<int32_t>(d.Top, anim.height);
        f.left = left;
        f.top = top;
        f.width = std::min<int32_t>(d.Width, anim.width - left);
        f.height = std::min<int32_t>(d.Height, anim.height - top);
        f.indexes.resize(size_t(f.width) * size_t(f.height));
        for (int32_t y = 0; y < f.height && f.width > 0; ++y)
            std::memcpy(f.indexes.data() + size_t(y) * f.width, pixels.data() + size_t(y) * d.Width, size_t(f.width));
        f.palette = PaletteOf(map);
        if (haveGcb) {
            f.transparentIndex = gcb.TransparentColor;
            f.disposal = gcb.DisposalMode;
            f.delayCs = gcb.DelayTime;
            f.hasControl = true;
        }
        haveGcb = false;
        held += f.indexes.size();
        anim.frames.push_back(std::move(f));
    }
    if (anim.frames.empty()) return false;
    info.width = anim.width;
    info.height = anim.height;
    info.bitsPerPixel = uint8_t(std::clamp(depth, 1, 8));

    PictureBitmap canvas;
    GifComposer composer(anim, White);
    if (!composer.Next(canvas)) return false;
    if (!keepAll) anim.clear();
    if (!out.Begin(canvas.width, canvas.height, false)) return false;
    for (int32_t y = 0; y < canvas.height; ++y)
        if (!out.Row(canvas.row(y))) break;
    return true;
}

}  // namespace velmora::decoders
