#pragma once
// How a card looks, whatever system shows it: the greeting's paragraphs and colour, the
// window's size, the message box over the background, the scrolling pace and how the text
// shows in the box. Both players draw with these, so a card looks the same on Linux and Windows.

#include "Image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace card {

// The greeting's lines as paragraphs to wrap: a bare LF or CR inside a line breaks it too, tabs
// and control characters show as spaces, trailing empty lines are dropped, and a greeting
// longer than a long letter is cut.
std::vector<std::u32string> GreetingParagraphs(const std::vector<std::string>& lines);

// The trailer's colour (0x00BBGGRR, or 0xFF0000nn for system colour nn) as 0xRRGGBB.
uint32_t GreetingColour(uint32_t trailerColour);
// Perceived brightness 0..255 of 0xRRGGBB.
int Luma(uint32_t rgb);

// The window takes the cover's proportions: its own size where that fits the screen, else the
// largest that does; never so small that the greeting has no room.
Size CardWindowSize(Size natural, int screenWidth, int screenHeight);

// Padding around the window's edges.
int CardPadding(int W, int H);

// Draws the translucent message box (with its shadow) above bottom and returns where the text goes.
struct TextArea {
    int x = 0, y = 0, width = 0, height = 0;
};
TextArea DrawMessageBox(Image& img, int bottom, bool darkText);

// Shows the greeting's text, rendered once and wrapped to the box as coverage (0..255, one byte
// a pixel, maskWidth x maskHeight), in the box at offset (rows from the box's top; negative
// once it has scrolled up), over base, with soft top and bottom edges while it scrolls.
void PaintTextLayer(Image& frame, const Image& base, const TextArea& box, const uint8_t* mask, int maskWidth,
                    int maskHeight, uint32_t rgb, int offset, bool scrolling, int lineHeight);

// The greeting is rendered whole before it shows, so a card asking for thousands of lines in
// its largest face would cost hundreds of megabytes. No one reads further than this many pixels
// of text: the lines of lineHeight that fit in them at width, at most 2000 and at least one.
constexpr int64_t MaxGreetingPixels = int64_t(16) << 20;
int MaxGreetingLines(int width, int lineHeight);

// Rows at the box's top and bottom over which scrolling text fades in and out (0 when still).
int TextFadeRows(int boxHeight, int lineHeight, bool scrolling);

// Scrolling pace in pixels a second: the card's speed 1..10, scaled with the text's size.
double ScrollPixelsPerSecond(int speed, int lineHeight);

// How long the cover takes to give way to the greeting.
constexpr double CrossFadeSeconds = 0.45;
// The eased position 0..256 of the cross-fade after k (0..1) of its time.
inline int CrossFadeStep(double k) { return int(k * k * (3 - 2 * k) * 256); }

// What the cover says while the greeting waits for a click.
inline constexpr char32_t ClickHint[] = U"Click to open the card";

}  // namespace card
