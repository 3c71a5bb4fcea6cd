#pragma once
// Text on Windows: fonts found by Windows' own font matching (GDI's mapper and its font
// fallback), paragraphs wrapped and shaped by Windows' text services (DrawText, which lays out
// right-to-left and joined scripts through Uniscribe), rendered as grey-scale coverage that
// the card paints in its colour.

#include "Image.h"

#include <memory>
#include <string>
#include <vector>

namespace card {

struct GdiFontRequest {
    std::string face;      // UTF-8; empty: the system's message font
    int pixelSize = 16;    // the em, in pixels
    bool bold = false, italic = false, underline = false, strikeout = false;
};

// Coverage 0..255, one byte a pixel.
struct Coverage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> a;
};

class GdiText {
public:
    GdiText();
    ~GdiText();
    GdiText(const GdiText&) = delete;
    GdiText& operator=(const GdiText&) = delete;

    bool open(const GdiFontRequest& request);
    bool isOpen() const;
    int lineHeight() const;
    // The face Windows matched for the request.
    std::string faceName() const;

    // One line, not wrapped, its width in pixels.
    int measure(const std::u32string& text);
    // One line into a coverage map of its own size.
    Coverage renderLine(const std::u32string& text);
    // Paragraphs wrapped to width and each centred, right-to-left paragraphs read from the
    // right; at most maxHeight rows.
    Coverage renderParagraphs(const std::vector<std::u32string>& paragraphs, int width, int maxHeight);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Paints colour through coverage onto an image at (x, y).
void PaintCoverage(Image& img, const Coverage& c, int x, int y, uint32_t rgb);

}  // namespace card
