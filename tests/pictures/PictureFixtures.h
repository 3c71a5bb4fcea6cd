#pragma once
// Fixture access for the picture tests: files in data/ and the PPM reference pattern.

#include "pictures/Picture.h"

#include <QFile>
#include <QString>
#include <cstdio>
#include <cstring>

namespace velmora::test {

inline QString Data(const char* name) { return QStringLiteral(PICTURE_DATA "/") + QLatin1String(name); }

// Reads a binary PPM (as make_fixtures.py writes it) into blue-green-red rows.
inline PictureBitmap LoadPpm(const QString& path) {
    PictureBitmap b;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return b;
    const QByteArray all = f.readAll();
    int w = 0, h = 0, max = 0, used = 0;
    if (std::sscanf(all.constData(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3) return b;
    const char* px = all.constData() + used + 1;
    if (!b.reset(w, h)) return b;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const char* s = px + (size_t(y) * w + x) * 3;
            uint8_t* d = b.row(y) + size_t(x) * 3;
            d[0] = uint8_t(s[2]);
            d[1] = uint8_t(s[1]);
            d[2] = uint8_t(s[0]);
        }
    return b;
}

inline PictureBitmap Filled(int32_t w, int32_t h, uint8_t value) {
    PictureBitmap b;
    b.reset(w, h, uint32_t(value) * 0x010101u);
    return b;
}

}  // namespace velmora::test
