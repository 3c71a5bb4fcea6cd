#pragma once
// Greeting text: fonts found through fontconfig by the card's face name and style, glyphs drawn
// by FreeType into an 8-bit coverage mask, lines wrapped to the message box. Characters the
// chosen face lacks come from the next fonts fontconfig suggests.

#include "Image.h"

#include <memory>
#include <string>
#include <vector>

namespace card {

struct FontRequest {
    std::string face;
    double pixelSize = 16;
    bool bold = false;
    bool italic = false;
};

// 8-bit coverage, one byte a pixel.
struct Mask {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> a;
};

class TextRenderer {
public:
    TextRenderer();
    ~TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    // False when no font at all can be found (the text is then not drawn).
    bool open(const FontRequest& request);
    bool isOpen() const;
    std::string fileName() const;

    int ascent() const;
    int descent() const;
    int lineHeight() const;
    // Width of the text in pixels; stops counting once past limit (the result is then > limit).
    int measure(const std::u32string& text, int limit = 1 << 30);

    // Breaks paragraphs into lines no wider than maxWidth (at spaces where it can), at most
    // maxLines of them.
    std::vector<std::u32string> wrap(const std::vector<std::u32string>& paragraphs, int maxWidth, size_t maxLines = 2000);

    // Draws text with its baseline at y into mask (coverage is added, saturating).
    void draw(Mask& mask, int x, int y, const std::u32string& text);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Paints colour through a mask onto an image: mask pixel (mx, my) lands on (x + mx, y + my).
// Only the rows [clipTop, clipBottom) of the image are touched.
void PaintMask(Image& img, const Mask& mask, int x, int y, uint32_t rgb, int clipTop, int clipBottom);

// Draws one line of lines (underline/strikeout) into a mask.
void MaskRect(Mask& mask, int x, int y, int w, int h);

}  // namespace card
