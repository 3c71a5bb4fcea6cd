#include "CardLayout.h"

namespace velmora {

namespace {

int32_t le32(const unsigned char* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

struct Cursor {
    const unsigned char* data;
    int64_t pos;
    int64_t limit;  // the trailer's start: no block may reach into it
    std::string error;

    bool need(int64_t n, const char* what) {
        if (n < 0 || pos > limit || n > limit - pos) {
            if (error.empty()) error = std::string("truncated card: ") + what + " runs past the content";
            return false;
        }
        return true;
    }
    bool byte(bool* v, const char* what) {
        if (!need(1, what)) return false;
        const unsigned char b = data[pos++];
        if (b > 1) {
            error = std::string("malformed card: ") + what + " flag is " + std::to_string(b);
            return false;
        }
        *v = b == 1;
        return true;
    }
    bool int32(int32_t* v, const char* what) {
        if (!need(4, what)) return false;
        *v = le32(data + pos);
        pos += 4;
        return true;
    }
    bool count(int64_t* v, const char* what) {
        int32_t s;
        if (!int32(&s, what)) return false;
        if (s < 0) {
            error = std::string("malformed card: ") + what + " size is negative";
            return false;
        }
        *v = s;
        return true;
    }
    bool block(CardBlock* b, int64_t n, const char* what) {
        if (!need(n, what)) return false;
        b->offset = pos;
        b->size = n;
        pos += n;
        return true;
    }
};

}  // namespace

std::vector<std::string_view> SplitCardTextLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

bool ParseCardLayout(std::span<const unsigned char> bytes, CardLayout* out, std::string* error,
                     CardLayoutError* kind) {
    auto fail = [&](CardLayoutError k, std::string why) {
        if (error) *error = std::move(why);
        if (kind) *kind = k;
        return false;
    };
    auto malformed = [&](std::string why) { return fail(CardLayoutError::Malformed, std::move(why)); };
    if (kind) *kind = CardLayoutError::None;

    const unsigned char* data = bytes.data();
    const int64_t size = int64_t(bytes.size());
    if (size < CardTrailerSize)
        return fail(CardLayoutError::NotACard, "not a card: the file is shorter than a card trailer");

    CardLayout info;
    info.trailerOffset = le32(data + size - 8);
    info.stubSize = le32(data + size - 4);
    if (info.trailerOffset != size - CardTrailerSize)
        return fail(CardLayoutError::NotACard, "not a card: the trailer offset " + std::to_string(info.trailerOffset) +
                                                   " does not match the file size " + std::to_string(size));
    if (info.stubSize < 0 || info.stubSize > info.trailerOffset)
        return malformed("malformed card: the stub size " + std::to_string(info.stubSize) + " lies outside the file");

    Cursor c{data, info.stubSize, info.trailerOffset, {}};
    bool present = false;
    int64_t n = 0;
    auto bad = [&]() { return malformed(c.error); };

    if (!c.byte(&info.cover.present, "cover picture") || !c.count(&n, "cover picture") ||
        !c.int32(&info.coverType, "cover picture type") || !c.block(&info.cover, n, "cover picture"))
        return bad();
    if (!info.cover.present) return malformed("malformed card: the cover picture block is not marked present");

    if (!c.byte(&info.music.present, "music") || !c.count(&n, "music")) return bad();
    if (info.music.present && n > 0 && !c.block(&info.music, n, "music")) return bad();
    if (!info.music.present && n != 0) return malformed("malformed card: absent music has size " + std::to_string(n));

    if (!c.byte(&info.background.present, "background picture") || !c.count(&n, "background picture") ||
        !c.int32(&info.backgroundType, "background picture type") ||
        !c.block(&info.background, n, "background picture"))
        return bad();
    if (!info.background.present) return malformed("malformed card: the background picture block is not marked present");

    if (!c.byte(&present, "text") || !c.count(&n, "text") || !c.block(&info.text, n, "text")) return bad();
    info.text.present = present;
    if (!present) return malformed("malformed card: the text block is not marked present");
    const std::string_view text(reinterpret_cast<const char*>(data + info.text.offset), size_t(info.text.size));
    if (SplitCardTextLines(text).size() < 2)
        return malformed("malformed card: the text block lacks the face name and link lines");

    if (!c.byte(&info.voice.present, "voice greeting") || !c.count(&n, "voice greeting")) return bad();
    if (!info.voice.present && n != 0)
        return malformed("malformed card: absent voice greeting has size " + std::to_string(n));
    if (info.voice.present && n > 0) {
        if (!c.block(&info.voice, n, "voice greeting") || !c.count(&n, "voice module") ||
            !c.block(&info.module, n, "voice module"))
            return bad();
        info.module.present = true;
    }
    if (c.pos != info.trailerOffset)
        return malformed("malformed card: " + std::to_string(info.trailerOffset - c.pos) +
                         " unexplained bytes before the trailer");

    // The trailer is fixed-size and lies wholly inside the file (checked above).
    const unsigned char* t = data + info.trailerOffset;
    if (t[0] != 1) return malformed("malformed card: the trailer is not marked present");
    CardOptions& o = info.options;
    o.ManualShow = t[1] != 0;
    o.AutoShowTime = le32(t + 2);
    o.Lock = t[6] != 0;
    o.LinkToURL = t[7] != 0;
    o.AlphaBlend = t[8] != 0;
    o.BlendLevel = le32(t + 9);
    o.GreetingScrolling = t[13] != 0;
    o.GreetingSpeed = le32(t + 14);
    info.font.size = le32(t + 18);
    info.font.bold = t[22] != 0;
    info.font.italic = t[23] != 0;
    info.font.underline = t[24] != 0;
    info.font.strikeout = t[25] != 0;
    info.font.color = uint32_t(le32(t + 26));
    *out = info;
    return true;
}

}  // namespace velmora
