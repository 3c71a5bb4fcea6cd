// The card player's text on this machine's fonts: Arabic and Hebrew lines come out as HarfBuzz
// shapes them (hb-shape on the same font) in the order of the Unicode bidirectional algorithm
// (FriBidi's own command-line tool), characters the card's face lacks come from another font,
// emoji come in colour at the text's size, and without the libraries the text is still drawn.
// Needs DejaVu Sans, hb-shape, fribidi, a colour emoji font and a CJK font (deps/test.txt);
// without them the cases are skipped, except under ./test, where that is a failure.

#include "PlayerFixtures.h"
#include "Text.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>

using namespace playertest;
using card::PlacedGlyph;
using card::TextLine;
using card::TextRenderer;

namespace {

bool required() {
    const char* ci = std::getenv("CI");
    const char* req = std::getenv("VELMORA_REQUIRE_TOOLS");
    return (ci && *ci && std::string(ci) != "false") || (req && *req);
}

#define REQUIRE_OR_SKIP(cond, what)                        \
    do {                                                   \
        if (!(cond)) {                                     \
            if (required()) FAIL() << what;                \
            GTEST_SKIP() << what;                          \
        }                                                  \
    } while (0)

std::string utf8(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) out += char(c);
        else if (c < 0x800) out += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
        else if (c < 0x10000) out += {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
        else out += {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 0x3F)), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
    }
    return out;
}

RunResult shell(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/bin/sh", "-c", script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {"LC_ALL=C.UTF-8"});
}

bool haveTool(const char* name) { return shell("command -v \"$1\" >/dev/null", {name}).status == 0; }

struct Glyph {
    uint32_t id = 0;
    int32_t x = 0, y = 0, advance = 0;
};

// hb-shape's glyphs for a text in one direction, placed from 0 (its units are the font's: the
// renderer below works at a scale of one unit a 1/64 pixel).
std::vector<Glyph> hbShape(const std::string& font, const std::u32string& text, bool rtl) {
    const RunResult r = shell("hb-shape --no-glyph-names --direction=\"$1\" \"$2\" \"$3\"",
                              {rtl ? "rtl" : "ltr", font, utf8(text)});
    std::vector<Glyph> out;
    if (r.status != 0) return out;
    static const std::regex item(R"((\d+)=\d+(?:@(-?\d+),(-?\d+))?\+(-?\d+))");
    int32_t pen = 0;
    for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), item); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        Glyph g;
        g.id = uint32_t(std::stoul(m[1]));
        g.x = pen + (m[2].matched ? std::stoi(m[2]) : 0);
        g.y = m[3].matched ? std::stoi(m[3]) : 0;
        g.advance = std::stoi(m[4]);
        pen += g.advance;
        out.push_back(g);
    }
    return out;
}

// FriBidi's visual position of every character (its tool's logical-to-visual map).
std::vector<int> fribidiVisual(const std::u32string& text) {
    const RunResult r = shell("printf '%s\\n' \"$1\" | fribidi --nopad --nobreak --ltov", {utf8(text)});
    // The visual text comes first, the map on the line after it.
    std::string map = r.output;
    while (!map.empty() && map.back() == '\n') map.pop_back();
    map = map.substr(map.rfind('\n') == std::string::npos ? 0 : map.rfind('\n') + 1);
    std::vector<int> out;
    std::istringstream in(map);
    int v;
    while (in >> v) out.push_back(v);
    return out;
}

// DejaVu Sans at 32 pixels: HarfBuzz then works at 2048 units an em, the font's own, so that
// its positions in 1/64 pixel are hb-shape's numbers.
bool openDejaVu(TextRenderer& r, const card::ShapingLibraries* libs = card::ShapingLibraries::System()) {
    return r.open(card::FontRequest{"DejaVu Sans", 32, false, false}, libs) &&
           r.fileName().find("DejaVuSans.ttf") != std::string::npos;
}

struct BidiCase {
    const char* name;
    std::u32string text;
};

void PrintTo(const BidiCase& c, std::ostream* os) { *os << c.name; }

class ShapedLine : public ::testing::TestWithParam<BidiCase> {};

TEST_P(ShapedLine, MatchesHarfBuzzAndFriBidi) {
    REQUIRE_OR_SKIP(card::ShapingLibraries::System(), "HarfBuzz or FriBidi is not installed");
    REQUIRE_OR_SKIP(haveTool("hb-shape") && haveTool("fribidi"), "hb-shape or fribidi is not installed");
    TextRenderer r;
    REQUIRE_OR_SKIP(openDejaVu(r), "DejaVu Sans is not installed");
    const std::u32string& text = GetParam().text;
    const TextLine line = r.line(text);
    const std::vector<PlacedGlyph> glyphs = r.layout(line);
    ASSERT_FALSE(glyphs.empty());
    for (const PlacedGlyph& g : glyphs) ASSERT_EQ(g.face, 0) << "DejaVu Sans has every character of these lines";

    // Order: FriBidi's visual order of the characters, taken cluster by cluster (a ligature
    // shows several characters with one glyph).
    const std::vector<int> visual = fribidiVisual(text);
    ASSERT_EQ(visual.size(), text.size());
    std::vector<uint32_t> clusterOf(text.size());
    {
        std::vector<bool> start(text.size(), false);
        for (const PlacedGlyph& g : glyphs) start.at(g.cluster) = true;
        uint32_t c = 0;
        for (size_t i = 0; i < text.size(); ++i) clusterOf[i] = start[i] ? (c = uint32_t(i)) : c;
    }
    std::vector<size_t> byVisual(text.size());
    for (size_t i = 0; i < text.size(); ++i) byVisual.at(size_t(visual[i])) = i;
    std::vector<uint32_t> expectedOrder, order;
    for (size_t i : byVisual)
        if (expectedOrder.empty() || expectedOrder.back() != clusterOf[i]) expectedOrder.push_back(clusterOf[i]);
    for (const PlacedGlyph& g : glyphs)
        if (order.empty() || order.back() != g.cluster) order.push_back(g.cluster);
    EXPECT_EQ(order, expectedOrder);
    EXPECT_EQ(line.rtl, text[0] >= 0x590 && text[0] < 0x800) << "the paragraph takes its first letter's direction";

    // Glyphs and positions: hb-shape's for every run of one direction, the runs side by side in
    // FriBidi's order.
    struct Run {
        size_t start, end;
        int firstVisual;
    };
    std::vector<Run> runs;
    for (size_t i = 0; i < text.size();) {
        size_t j = i;
        while (j < text.size() && line.levels[j] == line.levels[i]) ++j;
        Run run{i, j, visual[i]};
        for (size_t k = i; k < j; ++k) run.firstVisual = std::min(run.firstVisual, visual[k]);
        runs.push_back(run);
        i = j;
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.firstVisual < b.firstVisual; });
    std::vector<Glyph> expected;
    int32_t pen = 0;
    for (const Run& run : runs) {
        const std::vector<Glyph> shaped = hbShape(r.fileName(), text.substr(run.start, run.end - run.start), line.levels[run.start] & 1);
        ASSERT_FALSE(shaped.empty()) << "hb-shape gave nothing";
        for (Glyph g : shaped) {
            g.x += pen;
            expected.push_back(g);
        }
        for (const Glyph& g : shaped) pen += g.advance;
    }
    ASSERT_EQ(glyphs.size(), expected.size());
    for (size_t i = 0; i < glyphs.size(); ++i) {
        SCOPED_TRACE("glyph " + std::to_string(i));
        EXPECT_EQ(glyphs[i].glyph, expected[i].id);
        EXPECT_EQ(glyphs[i].x, expected[i].x);
        EXPECT_EQ(glyphs[i].y, expected[i].y);
        EXPECT_EQ(glyphs[i].advance, expected[i].advance);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ShapedLine,
    ::testing::Values(BidiCase{"Arabic", U"مرحبا بالعالم، عيد ميلاد سعيد"},
                      BidiCase{"ArabicWithNumbers", U"عيد ميلاد سعيد 2024!"},
                      BidiCase{"HebrewWithLatin", U"שלום Velmora, יום הולדת שמח!"},
                      BidiCase{"LatinWithHebrew", U"Happy birthday, שלום 123!"}),
    [](const ::testing::TestParamInfo<BidiCase>& info) { return std::string(info.param.name); });

TEST(PlayerGreetingText, WithoutTheLibrariesLinesAreDrawnInTypingOrder) {
    TextRenderer r;
    REQUIRE_OR_SKIP(openDejaVu(r, nullptr), "DejaVu Sans is not installed");
    // What a system without HarfBuzz or FriBidi looks like to the player.
    card::ShapingLibraries missing;
    EXPECT_FALSE(missing.load("libharfbuzz-missing.so.0", "libfribidi-missing.so.0"));
    const std::u32string text = U"שלום Velmora";
    const TextLine line = r.line(text);
    EXPECT_FALSE(line.rtl);
    const std::vector<PlacedGlyph> glyphs = r.layout(line);
    ASSERT_EQ(glyphs.size(), text.size());
    for (size_t i = 0; i < glyphs.size(); ++i) {
        EXPECT_EQ(glyphs[i].cluster, i);
        if (i > 0) EXPECT_GT(glyphs[i].x, glyphs[i - 1].x);
    }
    card::Mask m{r.measure(line), r.lineHeight(), {}, {}};
    m.a.assign(size_t(m.width) * size_t(m.height), 0);
    r.draw(m, 0, r.ascent(), line);
    EXPECT_GT(std::count_if(m.a.begin(), m.a.end(), [](uint8_t v) { return v > 128; }), 100) << "the text is drawn";
}

TEST(PlayerGreetingText, CharactersTheFaceLacksComeFromAnotherFont) {
    TextRenderer r;
    REQUIRE_OR_SKIP(openDejaVu(r), "DejaVu Sans is not installed");
    const std::u32string text = U"Happy 生日快乐";
    const std::vector<PlacedGlyph> glyphs = r.layout(r.line(text));
    ASSERT_EQ(glyphs.size(), text.size());
    const PlacedGlyph& cjk = glyphs.back();
    REQUIRE_OR_SKIP(cjk.face != 0, "no font with Chinese characters is installed");
    EXPECT_NE(cjk.glyph, 0u) << "a real glyph, not the missing box";
    EXPECT_EQ(glyphs.front().face, 0) << "Latin stays in the card's face";
    // Drawn at the text's size: an ideograph is about one em wide.
    EXPECT_GT(cjk.advance, 32 * 64 * 8 / 10);
    EXPECT_LT(cjk.advance, 32 * 64 * 12 / 10);
}

TEST(PlayerGreetingText, EmojiAreInColourAtTheTextsSize) {
    TextRenderer r;
    REQUIRE_OR_SKIP(openDejaVu(r), "DejaVu Sans is not installed");
    const TextLine line = r.line(U"Cake \U0001F382 and a heart \u2764\uFE0F");
    const std::vector<PlacedGlyph> glyphs = r.layout(line);
    REQUIRE_OR_SKIP(std::any_of(glyphs.begin(), glyphs.end(), [](const PlacedGlyph& g) { return g.face != 0; }),
                    "no colour emoji font is installed");
    card::Mask m{r.measure(line) + 4, r.lineHeight() * 2, {}, {}};
    m.a.assign(size_t(m.width) * size_t(m.height), 0);
    r.draw(m, 0, r.ascent() + r.lineHeight() / 2, line);
    ASSERT_EQ(m.colour.size(), 2u) << "the cake and the heart (asked for as emoji) are colour glyphs";
    for (const card::ColourGlyph& g : m.colour) {
        EXPECT_GE(g.bitmap->height, 32 * 8 / 10);
        EXPECT_LE(g.bitmap->height, 32 * 14 / 10) << "an emoji is as tall as the text, not its bitmap's size";
        int coloured = 0;
        for (uint32_t p : g.bitmap->px) {
            const int r8 = int(p >> 16 & 0xFF), g8 = int(p >> 8 & 0xFF), b8 = int(p & 0xFF);
            if ((p >> 24) > 128 && std::max({r8, g8, b8}) - std::min({r8, g8, b8}) > 60) ++coloured;
        }
        EXPECT_GT(coloured, int(g.bitmap->px.size() / 8)) << "in colour, not grey";
    }
    // The advance of the cake is about the text's size, so the line is not stretched by it.
    EXPECT_LT(r.measure(r.line(U"\U0001F382")), 32 * 2);
}

TEST(PlayerGreetingText, WrappedLinesKeepTheirParagraphsDirectionAndWholeClusters) {
    TextRenderer r;
    REQUIRE_OR_SKIP(card::ShapingLibraries::System(), "HarfBuzz or FriBidi is not installed");
    REQUIRE_OR_SKIP(openDejaVu(r), "DejaVu Sans is not installed");
    const std::u32string arabic = U"عيد ميلاد سعيد يا صديقي العزيز، كل عام وأنت بخير 2024";
    std::u32string accented;  // one long word of e + combining acute: cut only between letters
    for (int i = 0; i < 60; ++i) accented += U"e\u0301";
    for (const std::u32string& para : {arabic, accented}) {
        const std::vector<TextLine> lines = r.wrap({para}, 200);
        ASSERT_GT(lines.size(), 1u);
        std::u32string joined;
        for (const TextLine& l : lines) {
            EXPECT_LE(r.measure(l), 200);
            EXPECT_EQ(l.rtl, para == arabic);
            EXPECT_EQ(l.levels.size(), l.text.size());
            EXPECT_NE(l.text.front(), U'\u0301') << "a mark stays with its letter";
            joined += l.text;
        }
        std::u32string compact = para;
        compact.erase(std::remove(compact.begin(), compact.end(), U' '), compact.end());
        joined.erase(std::remove(joined.begin(), joined.end(), U' '), joined.end());
        EXPECT_EQ(joined, compact) << "nothing is lost at the breaks";
    }
}

}  // namespace
