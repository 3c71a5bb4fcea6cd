#include "CardLook.h"

#include "CardSource.h"

#include <algorithm>

namespace card {

std::vector<std::u32string> GreetingParagraphs(const std::vector<std::string>& lines) {
    std::vector<std::u32string> out;
    size_t total = 0;
    for (const std::string& l : lines) {
        // A greeting longer than a long letter is cut: nobody scrolls through more.
        if (total > 64 * 1024) break;
        std::u32string t = DecodeCardText(l.size() > 64 * 1024 ? l.substr(0, 64 * 1024) : l);
        total += t.size();
        // A bare line feed or carriage return inside a line (a card from another writer) still
        // breaks the line; tabs and stray control characters show as spaces.
        size_t start = 0;
        for (size_t i = 0; i <= t.size(); ++i) {
            if (i < t.size() && t[i] != U'\n' && t[i] != U'\r') continue;
            std::u32string part = t.substr(start, i - start);
            for (char32_t& c : part)
                if (c < 0x20 || c == 0x7F) c = U' ';
            out.push_back(std::move(part));
            if (i + 1 < t.size() && t[i] == U'\r' && t[i + 1] == U'\n') ++i;
            start = i + 1;
        }
    }
    // Trailing empty lines only push the text up.
    while (!out.empty() && out.back().find_first_not_of(U' ') == std::u32string::npos) out.pop_back();
    return out;
}

namespace {

// The classic system colours a card's font colour can name (0xFF0000nn), as RGB.
uint32_t systemColour(int index) {
    switch (index) {
    case 5: return 0xFFFFFF;   // window
    case 13: return 0x0078D7;  // highlight
    case 14: return 0xFFFFFF;  // highlight text
    case 15: return 0xF0F0F0;  // button face
    case 16: return 0xA0A0A0;  // button shadow
    case 17: return 0x6D6D6D;  // grey text
    case 26: return 0x0066CC;  // hot track
    default: return 0x000000;  // window text, button text, caption text, info text...
    }
}

}  // namespace

uint32_t GreetingColour(uint32_t c) {
    if ((c >> 24) == 0xFF) return systemColour(int(c & 0xFF));
    // 0x00BBGGRR to RGB.
    return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

int Luma(uint32_t rgb) { return int(((rgb >> 16 & 0xFF) * 299 + (rgb >> 8 & 0xFF) * 587 + (rgb & 0xFF) * 114) / 1000); }

Size CardWindowSize(Size natural, int sw, int sh) {
    const int maxW = std::max(320, sw * 17 / 20), maxH = std::max(240, sh * 17 / 20);
    Size win = natural;
    if (win.width > maxW || win.height > maxH) win = FitInto(natural.width, natural.height, maxW, maxH);
    const int minW = std::min(maxW, 560), minH = std::min(maxH, 420);
    if (win.width < minW && win.height < minH) win = FitInto(natural.width, natural.height, minW, minH);
    return win;
}

int CardPadding(int W, int H) { return std::max(14, std::min(W, H) / 22); }

TextArea DrawMessageBox(Image& img, int bottom, bool darkText) {
    // A translucent panel that keeps any text readable over any picture.
    const int W = img.width, H = img.height;
    const int boxX = W / 10, boxW = W - 2 * (W / 10);
    const int boxY = std::max(CardPadding(W, H), H / 10);
    const int boxH = std::max(H / 4, bottom - boxY);
    const int radius = std::max(8, std::min(W, H) / 40);
    DropShadow(img, boxX, boxY, boxW, boxH, radius, std::max(4, radius / 2), 90);
    FillRoundedRect(img, boxX, boxY, boxW, boxH, radius, darkText ? 0xFFFFFF : 0x14181E, darkText ? 178 : 160);
    const int inset = std::max(10, radius);
    return TextArea{boxX + inset, boxY + inset / 2, boxW - 2 * inset, boxH - inset};
}

void PaintTextLayer(Image& frame, const Image& base, const TextArea& box, const uint8_t* mask, int maskWidth,
                    int maskHeight, uint32_t rgb, int offset, bool scrolling, int lineHeight) {
    for (int y = box.y; y < box.y + box.height && y < frame.height; ++y)
        std::copy_n(base.row(y) + box.x, box.width, frame.row(y) + box.x);
    if (!mask || maskWidth <= 0 || maskHeight <= 0) return;
    const int fade = TextFadeRows(box.height, lineHeight, scrolling);
    const int top = box.y, bottom = box.y + box.height;
    const int y0 = std::max(top, box.y + offset), y1 = std::min(bottom, box.y + offset + maskHeight);
    const int w = std::min(box.width, maskWidth);
    for (int y = y0; y < y1; ++y) {
        const uint8_t* m = mask + size_t(y - box.y - offset) * size_t(maskWidth);
        int scale = 256;
        if (fade > 0) {
            const int d = std::min(y - top, bottom - 1 - y);
            if (d < fade) scale = 256 * d / fade;
        }
        uint32_t* row = frame.row(y) + box.x;
        for (int x = 0; x < w; ++x) {
            const int a = m[x] * scale >> 8;
            if (a) row[x] = Blend(row[x], rgb, a);
        }
    }
}

int MaxGreetingLines(int width, int lineHeight) {
    const int64_t perLine = int64_t(std::max(1, width)) * std::max(1, lineHeight);
    return int(std::clamp<int64_t>(MaxGreetingPixels / perLine, 1, 2000));
}

int TextFadeRows(int boxHeight, int lineHeight, bool scrolling) {
    return scrolling ? std::min(boxHeight / 6, std::max(6, lineHeight)) : 0;
}

double ScrollPixelsPerSecond(int speed, int lineHeight) {
    const double lineScale = std::max(1.0, lineHeight / 20.0);
    return (4.0 + 4.0 * std::clamp(speed, 1, 10)) * lineScale;
}

}  // namespace card
