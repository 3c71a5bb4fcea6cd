#pragma once
// Greeting text: fonts found through fontconfig by the card's face name and style, glyphs drawn
// by FreeType into an 8-bit coverage mask (colour glyphs, such as emoji, beside it in their own
// colours), lines wrapped to the message box. Characters the chosen face lacks come from the
// fonts fontconfig suggests for them. Where HarfBuzz and FriBidi are on the system (Shaping.h)
// each line is shaped and put in its bidirectional order; where not, it is drawn character by
// character, left to right.

#include "Image.h"
#include "Shaping.h"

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

// A colour glyph's picture: premultiplied 0xAARRGGBB.
struct ColourBitmap {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> px;
};

struct ColourGlyph {
    int x = 0;  // top-left corner in the mask
    int y = 0;
    std::shared_ptr<const ColourBitmap> bitmap;
};

// 8-bit coverage, one byte a pixel, painted in the text's colour; colour glyphs are painted over
// it as they are.
struct Mask {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> a;
    std::vector<ColourGlyph> colour;  // in the order drawn, by rows
};

// A line of text as laid out: its characters in typing order with their bidirectional levels.
struct TextLine {
    std::u32string text;
    std::vector<uint8_t> levels;  // empty: every character left to right
    bool rtl = false;             // the direction of the paragraph the line belongs to
};

// A glyph of a laid-out line, in order from the left. Positions in 1/64 pixel from the line's
// start; cluster: the index in the line's text of the first character the glyph shows.
struct PlacedGlyph {
    int face = 0;
    uint32_t glyph = 0;
    uint32_t cluster = 0;
    int32_t x = 0;
    int32_t y = 0;  // upwards
    int32_t advance = 0;
};

class TextRenderer {
public:
    TextRenderer();
    ~TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    // False when no font at all can be found (the text is then not drawn). Shapes with libs;
    // nullptr draws character by character.
    bool open(const FontRequest& request, const ShapingLibraries* libs = ShapingLibraries::System());
    bool isOpen() const;
    bool shapes() const;
    std::string fileName() const;  // the chosen face's
    std::string faceFile(int face) const;

    int ascent() const;
    int descent() const;
    int lineHeight() const;

    // A paragraph as one line, its direction its own.
    TextLine line(const std::u32string& paragraph) const;

    // Width of a line in pixels.
    int measure(const TextLine& line);
    int measure(const std::u32string& text) { return measure(line(text)); }

    // Breaks paragraphs into lines no wider than maxWidth (at spaces where it can, else between
    // characters, never inside a character's marks), at most maxLines of them.
    std::vector<TextLine> wrap(const std::vector<std::u32string>& paragraphs, int maxWidth, size_t maxLines = 2000);

    // The line's glyphs, shaped and in visual order where the libraries are at hand.
    std::vector<PlacedGlyph> layout(const TextLine& line);

    // Draws a line with its start at x and its baseline at y into mask (coverage is added,
    // saturating; colour glyphs are added to the mask's list).
    void draw(Mask& mask, int x, int y, const TextLine& line);
    void draw(Mask& mask, int x, int y, const std::u32string& text) { draw(mask, x, y, line(text)); }

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Where a line of the given width starts in a box: centred, or at the box's start side
// (the left for left-to-right paragraphs, the right for right-to-left ones). A line wider than
// the box shows its start.
enum class Align { Centre, Start };
int LineStart(const TextLine& line, int width, int boxWidth, Align align);

// Paints colour through a mask onto an image: mask pixel (mx, my) lands on (x + mx, y + my);
// the mask's colour glyphs land the same way. Only the rows [clipTop, clipBottom) of the image
// are touched.
void PaintMask(Image& img, const Mask& mask, int x, int y, uint32_t rgb, int clipTop, int clipBottom);

// Paints one colour glyph at (x, y) of the image, its alpha scaled by scale/256, within rows
// [clipTop, clipBottom) and columns [clipLeft, clipRight).
void PaintColourGlyph(Image& img, const ColourBitmap& glyph, int x, int y, int scale, int clipTop, int clipBottom,
                      int clipLeft = 0, int clipRight = 1 << 30);

// Draws one line of lines (underline/strikeout) into a mask.
void MaskRect(Mask& mask, int x, int y, int w, int h);

}  // namespace card
