#pragma once
// The device-independent bitmap that bitmap files and icons share: header, colour table, pixel
// rows of 1 to 32 bits and the two run-length encodings. Every read is checked against the bytes
// at hand.

#include "FormatBytes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::decoders::dib {

struct Header {
    int32_t width = 0;
    int32_t height = 0;   // positive; topDown tells the order
    bool topDown = false;
    int bitCount = 0;
    uint32_t compression = 0;  // 0 plain, 1 RLE8, 2 RLE4, 3 and 6 bit fields
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    std::vector<uint8_t> palette;      // blue, green, red per entry
    size_t end = 0;                    // offset just past header, masks and colour table
    size_t rowBytes() const { return (size_t(width) * size_t(bitCount) + 31) / 32 * 4; }
    int colours() const { return int(palette.size() / 3); }
};

// Parses the header at data[start]. heightIsDoubled: icons store the colour rows and the mask
// rows under one height. False for anything damaged or unsupported.
bool ParseHeader(const uint8_t* data, size_t size, size_t start, bool heightIsDoubled, Header& h);

// Converts one stored row to blue-green-red; false when a colour index is outside the table.
// alpha, when given, receives each pixel's alpha for 32-bit rows with an alpha mask.
bool UnpackRow(const Header& h, const uint8_t* src, uint8_t* bgr, uint8_t* alpha = nullptr);

// Decodes RLE8/RLE4 data into width*height colour indexes, rows in stored (bottom-up) order.
// Skipped pixels get index 0; pixels past the end of a row are dropped. False for moves or runs
// past the picture, indexes past the colour table, and data that ends before the picture does.
bool DecodeRle(const Header& h, const uint8_t* data, size_t size, std::vector<uint8_t>& indexes);

// The reported depth: the bit count, with 16-bit 5-5-5 pixels reported as 15.
uint8_t Depth(const Header& h);

}  // namespace velmora::decoders::dib
