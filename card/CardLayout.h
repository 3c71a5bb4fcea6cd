#pragma once
// The card layout as bytes: where each block of a card lies and what its trailer says.
// Plain C++ over a byte span, with no Qt, because the card player on the recipient's machine
// reads cards with exactly this code, and the maker's reader (CardFile) wraps it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

constexpr int CardTrailerSize = 38;
constexpr int PictureTypeJpeg = 1;
constexpr int PictureTypeOther = 2;  // in practice a GIF cover

struct CardOptions {
    bool ManualShow = false;
    int32_t AutoShowTime = 5;
    bool Lock = false;
    bool LinkToURL = false;
    bool AlphaBlend = false;
    int32_t BlendLevel = 255;
    bool GreetingScrolling = false;
    int32_t GreetingSpeed = 5;
};

// Where each block lies in a card, as read back from its bytes.
struct CardBlock {
    bool present = false;
    int64_t offset = 0;  // first data byte
    int64_t size = 0;
};

// The greeting font as the trailer holds it; the face name is a line of the text block.
struct CardTrailerFont {
    int32_t size = 10;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    uint32_t color = 0;  // 0x00BBGGRR, or 0xFF0000nn for system colour nn
};

struct CardLayout {
    int64_t stubSize = 0;
    int64_t trailerOffset = 0;
    CardBlock cover;
    int32_t coverType = 0;
    CardBlock music;
    CardBlock background;
    int32_t backgroundType = 0;
    CardBlock text;
    CardBlock voice;
    CardBlock module;
    CardOptions options;
    CardTrailerFont font;
};

enum class CardLayoutError {
    None,
    NotACard,   // no trailer at the end: a plain player, or some other file
    Malformed,  // a trailer, but sizes, offsets or flags that do not add up
};

// Walks a whole card held in memory. Every size and offset is checked against the data, so a
// damaged or truncated card gives an error text instead of a read past its end. On success the
// text block is known to hold at least the face name and link lines.
bool ParseCardLayout(std::span<const unsigned char> data, CardLayout* out, std::string* error,
                     CardLayoutError* kind = nullptr);

// The text block's lines: CR LF terminated, the last one too (a last line without its CR LF
// still counts). The views point into text.
std::vector<std::string_view> SplitCardTextLines(std::string_view text);

}  // namespace velmora
