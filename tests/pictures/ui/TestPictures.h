#pragma once
// Pictures the picture-widget tests make for themselves: JPEGs written row by row (so a
// 16000 x 12000 one never sits in memory), GIFs with chosen delays, and folders of files.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>

namespace velmora::test {

// A smooth photo-like pattern with some texture, so that decoding is real work.
inline bool WriteJpeg(const QString& path, int width, int height, int quality = 75, unsigned seed = 1) {
    // Tests running side by side may make the same picture: each writes its own part file.
    const QString part = path + QStringLiteral(".part%1").arg(QCoreApplication::applicationPid());
    std::FILE* f = std::fopen(QFile::encodeName(part).constData(), "wb");
    if (!f) return false;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(width) * 3);
    std::vector<int> along(static_cast<size_t>(width)), across(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        along[size_t(x)] = int(1000 * std::sin(double(x) / width * 40 + seed));
        across[size_t(x)] = 150 * x / width;
    }
    uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        const int down = int(24 * std::cos(double(y) / height * 31));
        const int vertical = 170 * y / height;
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = int(state >> 28) - 8;
            const int wave = along[size_t(x)] * down / 1000;
            uint8_t* p = row.data() + size_t(x) * 3;
            p[0] = uint8_t(std::clamp(60 + across[size_t(x)] + wave + grain, 0, 255));
            p[1] = uint8_t(std::clamp(40 + vertical - wave + grain, 0, 255));
            p[2] = uint8_t(std::clamp(200 - across[size_t(x)] * vertical / 200 + wave / 2 + grain, 0, 255));
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
    return QFile::rename(part, path) || QFile::exists(path);
}

// A picture made once per build tree and reused by later runs (never committed).
inline QString CachedJpeg(const QString& name, int width, int height) {
    const QString dir = qEnvironmentVariable("VELMORA_BIN_DIR", QDir::tempPath()) + QStringLiteral("/../test-pictures");
    QDir().mkpath(dir);
    const QString path = QDir(dir).absoluteFilePath(name);
    if (!QFile::exists(path)) WriteJpeg(path, width, height);
    return path;
}

// An animated GIF of solid frames in turn red, green, blue..., each frame covering the whole
// picture; delayCs < 0 writes frames without a graphic control extension.
inline bool WriteGif(const QString& path, int width, int height, int frames, int delayCs) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &error);
    if (!gif) return false;
    GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    bool ok = EGifPutScreenDesc(gif, width, height, 2, 3, map) == GIF_OK;
    EGifSetGifVersion(gif, true);
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    for (int f = 0; f < frames && ok; ++f) {
        if (delayCs >= 0) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = DISPOSE_DO_NOT;
            gcb.DelayTime = delayCs;
            gcb.TransparentColor = NO_TRANSPARENT_COLOR;
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
        }
        ok = ok && EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
        std::fill(line.begin(), line.end(), GifPixelType(f % 3));
        for (int y = 0; y < height && ok; ++y) ok = EGifPutLine(gif, line.data(), width) == GIF_OK;
    }
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
    return ok;
}

// Files with picture names and no picture inside: listed, never thumbnailed.
inline void MakeNamedFiles(const QString& dir, const QStringList& names) {
    QDir().mkpath(dir);
    for (const QString& n : names) {
        QFile f(QDir(dir).filePath(n));
        f.open(QIODevice::WriteOnly);
        f.write("not a picture");
    }
}

inline QStringList Numbered(const QString& pattern, int count) {
    QStringList names;
    for (int i = 0; i < count; ++i) names << pattern.arg(i, 3, 10, QLatin1Char('0'));
    return names;
}

}  // namespace velmora::test
