/*
 * Gives the format tests the expected colour of every pixel of the 7×5 fixture pictures, each
 * computed from its own coordinates, so a decoded file can be checked pixel by pixel. The patterns
 * build on one another: the 555 variants quantise Colour and Indexed16, and Indexed16 looks its
 * index up in Palette16. Read loads a fixture file from PICTURE_DATA, and PixelAt reads one pixel
 * of a decoded bitmap back in red, green, blue order.
 */
#pragma once
// The pictures behind the fixtures of data/make_formats.py, drawn by the same formulas, and a
// loader shared by the format tests.

#include "pictures/Picture.h"

#include <QFile>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

namespace formats {

using Rgb = std::array<int, 3>;
constexpr int W = 7, H = 5;

// Stays within 0..255 over the grid. At the far corner (6,4) it gives {190, 180, 30}.
inline Rgb Colour(int x, int y) { return {30 * x + 10, 40 * y + 20, 200 - 25 * x - 5 * y}; }
// Runs from 0 at (0,0) to (6 + 28) × 7 = 238 at (6,4).
inline int GreyLevel(int x, int y) { return (x + 7 * y) * 7; }
inline Rgb Grey(int x, int y) { return {GreyLevel(x, y), GreyLevel(x, y), GreyLevel(x, y)}; }
inline Rgb Mono(int x, int y) { return (2 * x + y) % 3 == 0 ? Rgb{0, 0, 0} : Rgb{255, 255, 255}; }
inline int Index16(int x, int y) { return (x + 3 * y) % 16; }
inline Rgb Palette16(int i) { return {i * 16 + 8, 255 - i * 16, (i * 37) & 255}; }
inline Rgb Indexed16(int x, int y) { return Palette16(Index16(x, y)); }
// A colour held in 5 bits a primary.
inline int Five(int v) { return ((v >> 3) << 3) | (v >> 5); }
inline Rgb Colour555(int x, int y) {
    const Rgb c = Colour(x, y);
    return {Five(c[0]), Five(c[1]), Five(c[2])};
}
inline Rgb Indexed555(int x, int y) {
    const Rgb c = Indexed16(x, y);
    return {Five(c[0]), Five(c[1]), Five(c[2])};
}
inline Rgb FlatGreen(int x, int y) { return {Colour(x, y)[0], 77, Colour(x, y)[2]}; }
// Widens a 6-bit value to 8 bits in the same way, so 63 becomes 255.
inline int Six(int v) { return (v << 2) | (v >> 4); }
inline Rgb AnimatorCel(int x, int y) {
    const int i = GreyLevel(x, y);
    return {Six(i & 63), Six((i * 5) & 63), Six(63 - (i & 63))};
}
inline Rgb HaloPalette(int x, int y) {
    const int i = y == 2 ? 60 : GreyLevel(x, y);
    // Scales each 6-bit value to 0..255 with integer division, so 63 becomes 255.
    return {((i * 3) & 63) * 255 / 63, ((i * 7) & 63) * 255 / 63, ((i * 11) & 63) * 255 / 63};
}
inline Rgb HaloRamp(int x, int y) { return {Index16(x, y) * 17, Index16(x, y) * 17, Index16(x, y) * 17}; }

inline QString Path(const char* name) { return QStringLiteral(PICTURE_DATA "/") + QLatin1String(name); }

inline std::vector<uint8_t> Read(const char* name) {
    QFile f(Path(name));
    // An unreadable file gives the same empty vector as an empty one.
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray b = f.readAll();
    return {b.begin(), b.end()};
}

inline Rgb PixelAt(const velmora::PictureBitmap& bmp, int x, int y) {
    // Rows hold three bytes per pixel in blue, green, red order.
    const uint8_t* p = bmp.row(y) + x * 3;
    return {p[2], p[1], p[0]};
}

}  // namespace formats
