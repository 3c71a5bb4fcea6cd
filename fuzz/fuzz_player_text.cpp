// The card player's greeting text over arbitrary bytes, as a hostile card's text block reaches
// it: decoding, the bidirectional levels (FriBidi), fallback fonts, shaping (HarfBuzz), wrapping
// into the message box and drawing, colour glyphs included.
#include "CardSource.h"
#include "Text.h"

#include <cstddef>
#include <cstdint>

namespace {

card::TextRenderer* font() {
    static card::TextRenderer* r = [] {
        auto* t = new card::TextRenderer;
        t->open(card::FontRequest{"DejaVu Sans", 18, false, false});
        return t;
    }();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    card::TextRenderer& r = *font();
    if (!r.isOpen()) return 0;
    const std::u32string text = card::DecodeCardText(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<std::u32string> paragraphs(1);
    for (char32_t c : text) {
        if (c == U'\n') paragraphs.emplace_back();
        else paragraphs.back() += c < 0x20 ? U' ' : c;
    }
    const int width = 240;
    const std::vector<card::TextLine> lines = r.wrap(paragraphs, width, 64);
    card::Mask m{width, std::max(1, int(lines.size()) * r.lineHeight()), {}, {}};
    m.a.assign(size_t(m.width) * size_t(m.height), 0);
    for (size_t i = 0; i < lines.size(); ++i) {
        const int w = r.measure(lines[i]);
        r.draw(m, card::LineStart(lines[i], w, width, card::Align::Centre), int(i) * r.lineHeight() + r.ascent(), lines[i]);
    }
    return 0;
}
