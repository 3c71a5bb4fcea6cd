#include "Decoders.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <vector>

#include <tiffio.h>

namespace velmora::decoders {

namespace {

struct MemoryFile {
    const uint8_t* data;
    toff_t size;
    toff_t pos;
};

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    if (n <= 0 || f->pos >= f->size) return 0;
    const toff_t count = std::min<toff_t>(toff_t(n), f->size - f->pos);
    std::memcpy(buf, f->data + f->pos, size_t(count));
    f->pos += count;
    return tmsize_t(count);
}
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }
toff_t SeekProc(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    toff_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->size : 0;
    if (off > UINT64_MAX - base) return toff_t(-1);
    f->pos = base + off;
    return f->pos;
}
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
int MapProc(thandle_t h, void** base, toff_t* size) {
    auto* f = static_cast<MemoryFile*>(h);
    *base = const_cast<uint8_t*>(f->data);
    *size = f->size;
    return 1;
}
void UnmapProc(thandle_t, void*, toff_t) {}

// The program writes no log: libtiff's complaints are swallowed, the failure speaks for them.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

void SilenceGlobalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

struct TiffHandle {
    TIFF* tif = nullptr;
    ~TiffHandle() {
        if (tif) TIFFClose(tif);
    }
};

struct RgbaImage {
    TIFFRGBAImage img{};
    bool begun = false;
    ~RgbaImage() {
        if (begun) TIFFRGBAImageEnd(&img);
    }
};

uint8_t DepthOf(uint16_t bps, uint16_t spp) {
    const int bits = int(bps) * int(spp);
    switch (bits) {
    case 1: case 4: case 8: case 15: case 16: case 24: case 32: return uint8_t(bits);
    default: return 16;
    }
}

}  // namespace

bool DecodeTiff(const PictureSource& source, const DecodeOptions&, RowReceiver& out, PictureInfo& info) {
    SilenceGlobalHandlers();
    SourceBytes bytes(source);
    if (!bytes.ok() || bytes.size() < 8) return false;
    MemoryFile file{bytes.data(), toff_t(bytes.size()), 0};

    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return false;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, Quiet, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(std::min<size_t>(PictureMemoryLimit(), size_t(INT64_MAX))));
    TiffHandle handle;
    // Mapped ("r" without "m"): uncompressed strips are read in place instead of copied first.
    handle.tif = TIFFClientOpenExt("picture", "r", &file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                   UnmapProc, opts);
    TIFFOpenOptionsFree(opts);
    if (!handle.tif) return false;
    TIFF* tif = handle.tif;

    uint32_t w = 0, h = 0;
    uint16_t bps = 1, spp = 1;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h)) return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    if (w == 0 || h == 0 || w > uint32_t(INT32_MAX) || h > uint32_t(INT32_MAX)) return false;
    info.width = int32_t(w);
    info.height = int32_t(h);
    info.bitsPerPixel = DepthOf(bps, spp);
    if (!PictureFits(w, h)) return false;

    char why[1024];
    if (!TIFFRGBAImageOK(tif, why)) return false;
    RgbaImage rgba;
    if (!TIFFRGBAImageBegin(&rgba.img, tif, 0, why)) return false;
    rgba.begun = true;
    rgba.img.req_orientation = ORIENTATION_TOPLEFT;

    // Read in bands of the file's own strip or tile height, so each strip is decoded once.
    uint32_t band = 0;
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
    band = std::clamp<uint32_t>(band, 1, h);
    const uint64_t maxBandBytes = uint64_t(16) << 20;
    band = uint32_t(std::clamp<uint64_t>(maxBandBytes / (uint64_t(w) * 4), 1, band));

    std::vector<uint32_t> raster(size_t(w) * band);
    std::vector<uint8_t> bgr(size_t(w) * 3);
    if (!out.Begin(int32_t(w), int32_t(h), false)) return false;
    for (uint32_t y = 0; y < h; y += band) {
        const uint32_t n = std::min(band, h - y);
        rgba.img.row_offset = int(y);
        rgba.img.col_offset = 0;
        if (!TIFFRGBAImageGet(&rgba.img, raster.data(), w, n)) return false;
        for (uint32_t r = 0; r < n; ++r) {
            const uint32_t* px = raster.data() + size_t(r) * w;
            uint8_t* d = bgr.data();
            for (uint32_t x = 0; x < w; ++x, d += 3) {
                const uint32_t p = px[x];
                if (TIFFGetA(p) == 255) {  // the usual opaque pixel needs no blending
                    d[0] = uint8_t(TIFFGetB(p));
                    d[1] = uint8_t(TIFFGetG(p));
                    d[2] = uint8_t(TIFFGetR(p));
                    continue;
                }
                // Colours come premultiplied by alpha; show them over white.
                const unsigned back = 255 - TIFFGetA(p);
                d[0] = uint8_t(std::min(255u, TIFFGetB(p) + back));
                d[1] = uint8_t(std::min(255u, TIFFGetG(p) + back));
                d[2] = uint8_t(std::min(255u, TIFFGetR(p) + back));
            }
            if (!out.Row(bgr.data())) return true;
        }
    }
    return true;
}

}  // namespace velmora::decoders
