// Damaged, truncated and hostile files of the formats we read ourselves fail cleanly.

#include "FormatFixtures.h"
#include "pictures/decoders/Decoders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cctype>
#include <initializer_list>
#include <string>

using namespace velmora;
using namespace formats;

namespace {

bool Decodes(const std::vector<uint8_t>& bytes, const char* type) {
    PictureBitmap bmp;
    PictureInfo info;
    return DecodePicture(PictureSource::memory(bytes.data(), bytes.size()), type, {}, bmp, info);
}

// Counts Begin calls: a header that cannot be right must fail before the picture is allocated.
struct BeginCounter : RowReceiver {
    int begins = 0;
    bool Begin(int32_t, int32_t, bool) override {
        ++begins;
        return true;
    }
    bool Row(const uint8_t*) override { return true; }
};

// Byte strings for hand-made headers.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u8(std::initializer_list<int> v) {
        for (int x : v) b.push_back(uint8_t(x));
        return *this;
    }
    Bytes& le16(int v) { return u8({v & 0xFF, (v >> 8) & 0xFF}); }
    Bytes& be16(int v) { return u8({(v >> 8) & 0xFF, v & 0xFF}); }
    Bytes& be32(uint32_t v) { return be16(int(v >> 16)).be16(int(v & 0xFFFF)); }
    Bytes& text(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& zeros(size_t n) {
        b.resize(b.size() + n);
        return *this;
    }
};

Bytes Tga(int type, int mapType, int mapLength, int mapBits, int w, int h, int depth) {
    Bytes t;
    t.u8({0, mapType, type}).le16(0).le16(mapLength).u8({mapBits}).le16(0).le16(0).le16(w).le16(h).u8({depth, 0});
    return t;
}

Bytes Pcx(int bits, int planes, int w, int h, int bytesPerLine) {
    Bytes p;
    p.u8({0x0A, 5, 1, bits}).le16(0).le16(0).le16(w - 1).le16(h - 1).le16(72).le16(72).zeros(48);
    p.u8({0, planes}).le16(bytesPerLine).le16(1).zeros(58);
    return p;
}

Bytes Psd(int channels, uint32_t w, uint32_t h, int depth, int mode, int compression) {
    Bytes p;
    p.text("8BPS").be16(1).zeros(6).be16(channels).be32(h).be32(w).be16(depth).be16(mode);
    p.be32(0).be32(0).be32(0).be16(compression);
    return p;
}

Bytes Rla(int w, int h, int channels) {
    Bytes r;
    r.be16(0).be16(w - 1).be16(0).be16(h - 1).be16(0).be16(w - 1).be16(0).be16(h - 1);
    r.be16(0).be16(0).be16(channels).be16(0).be16(0).be16(-2);
    r.zeros(658 - r.b.size()).be16(8).zeros(740 - 660);
    return r;
}

Bytes Cel(int tag, int w, int h, int depth) {
    Bytes c;
    c.le16(tag).le16(w).le16(h).le16(0).le16(0).u8({depth, 0}).le16(w * h & 0xFFFF).le16((w * h) >> 16).zeros(16 + 768);
    return c;
}

Bytes Cut(int w, int h) {
    Bytes c;
    c.le16(w).le16(h).le16(0);
    return c;
}

// Where each fixture's picture data ends; cutting the file anywhere before that must fail.
size_t DataEnd(const char* name, const std::vector<uint8_t>& bytes) {
    const std::string n = name;
    if (n == "formats_mapped.pcx") return bytes.size() - 769;  // the palette behind the data
    if (n == "formats_colour.rla") return bytes.size() - 4;    // the top row's matte, never read
    if (n.find("ascii") != std::string::npos) {
        // A text map cut inside its last number still reads as a shorter number.
        size_t end = bytes.size();
        while (end > 0 && !std::isdigit(bytes[end - 1])) --end;
        while (end > 0 && std::isdigit(bytes[end - 1])) --end;
        return end;
    }
    return bytes.size();
}

}  // namespace

TEST(PictureFormatsDamaged, EveryTruncationFails) {
    const struct { const char* file; const char* type; } files[] = {
        {"formats_colour.tga", "TGA"},      {"formats_colour_rle.tga", "TGA"},   {"formats_mapped.tga", "TGA"},
        {"formats_mapped_rle.tga", "TGA"},  {"formats_bgr15_topdown.tga", "TGA"}, {"formats_colour.pcx", "PCX"},
        {"formats_mapped.pcx", "PCX"},      {"formats_planar16.pcx", "PCX"},     {"formats_mono.pcx", "PCX"},
        {"formats_colour_rle.psd", "PSD"},  {"formats_colour_raw.psd", "PSD"},   {"formats_colour16.psd", "PSD"},
        {"formats_mapped.psd", "PSD"},      {"formats_mono.psd", "PSD"},         {"formats_colour.rla", "RLA"},
        {"formats_grey.rpf", "RPF"},        {"formats_colour.ppm", "PPM"},       {"formats_colour_ascii.ppm", "PPM"},
        {"formats_colour16.ppm", "PPM"},    {"formats_grey_ascii.pgm", "PGM"},   {"formats_mono.pbm", "PBM"},
        {"formats_mono_ascii.pbm", "PBM"},  {"formats_cel.cel", "CEL"},          {"formats_palette.cut", "CUT"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        const std::vector<uint8_t> whole = Read(f.file);
        ASSERT_FALSE(whole.empty());
        EXPECT_TRUE(Decodes(whole, f.type));
        const size_t end = DataEnd(f.file, whole);
        for (size_t n = 0; n < end; ++n) {
            const std::vector<uint8_t> cut(whole.begin(), whole.begin() + n);
            if (Decodes(cut, f.type)) {
                ADD_FAILURE() << "decodes when cut to " << n << " of " << whole.size() << " bytes";
                break;
            }
        }
    }
}

TEST(PictureFormatsDamaged, HostileHeadersAndRunsFail) {
    const struct { const char* what; bool early; const char* type; std::vector<uint8_t> bytes; } cases[] = {
        {"tga 65535 square without data", true, "TGA", Tga(2, 0, 0, 0, 65535, 65535, 24).zeros(2).b},
        {"tga rle 16000 square in a few packets", true, "TGA", Tga(10, 0, 0, 0, 16000, 16000, 24).u8({0xFF, 1, 2, 3}).b},
        {"tga index outside the map", false, "TGA", Tga(1, 1, 2, 24, 2, 1, 8).zeros(6).u8({0, 5}).b},
        {"tga rle index outside the map", false, "TGA", Tga(9, 1, 2, 24, 2, 1, 8).zeros(6).u8({0x81, 7}).b},
        {"tga map past the end", true, "TGA", Tga(1, 1, 200, 24, 2, 1, 8).zeros(8).b},
        {"tga without a map", true, "TGA", Tga(1, 0, 0, 0, 2, 1, 8).zeros(2).b},
        {"tga huffman type", true, "TGA", Tga(32, 0, 0, 0, 2, 1, 24).zeros(6).b},
        {"tga identification past the end", true, "TGA", [] { auto b = Tga(10, 0, 0, 0, 16000, 16000, 24).u8({0xFF, 1}).b; b[0] = 255; return b; }()},
        {"tga zero width", true, "TGA", Tga(2, 0, 0, 0, 0, 1, 24).zeros(6).b},
        {"tga rle pixel cut short", true, "TGA", Tga(10, 0, 0, 0, 2, 1, 24).u8({0x81, 1, 2}).b},
        {"pcx 65535 square in a few bytes", true, "PCX", Pcx(8, 3, 65535, 65535, 65535).u8({0xFF, 0}).b},
        {"pcx line shorter than the width", true, "PCX", Pcx(8, 1, 100, 1, 10).zeros(100).b},
        {"pcx run without its value", false, "PCX", Pcx(8, 1, 2, 2, 2).u8({0xC4}).b},
        {"pcx six planes", true, "PCX", Pcx(8, 6, 2, 1, 2).zeros(12).b},
        {"pcx wrong maker", true, "PCX", [] { auto b = Pcx(8, 1, 2, 1, 2).zeros(2).b; b[0] = 0x0B; return b; }()},
        {"psd 300000 square", true, "PSD", Psd(3, 300000, 300000, 8, 3, 0).zeros(4).b},
        {"psd 10000 square raw in a few bytes", true, "PSD", Psd(3, 10000, 10000, 8, 3, 0).zeros(4).b},
        {"psd run counts past the end", true, "PSD", Psd(1, 2, 1, 8, 1, 1).be16(500).u8({1, 7, 7}).b},
        {"psd run count too small for its row", true, "PSD", Psd(1, 1000, 1, 8, 1, 1).be16(2).u8({0xFF, 7}).b},
        {"psd literal past its row's bytes", false, "PSD", Psd(1, 4, 1, 8, 1, 1).be16(2).u8({5, 7}).b},
        {"psd zip compression", true, "PSD", Psd(1, 2, 1, 8, 1, 2).zeros(8).b},
        {"psd lab mode", true, "PSD", Psd(3, 2, 1, 8, 9, 0).zeros(8).b},
        {"psd rgb with two channels", true, "PSD", Psd(2, 2, 1, 8, 3, 0).zeros(8).b},
        {"psd indexed without a palette", true, "PSD", Psd(1, 2, 1, 8, 2, 0).zeros(2).b},
        {"psd section past the end", true, "PSD", [] { auto b = Psd(1, 2, 1, 8, 1, 0).zeros(2).b; b[29] = 0x7F; return b; }()},
        {"pnm 10000 square in a few bytes", true, "PPM", Bytes().text("P6\n10000 10000\n255\n").zeros(3).b},
        {"pnm 60000 square", true, "PPM", Bytes().text("P6\n60000 60000\n255\n").zeros(3).b},
        {"pnm width past 32 bits", true, "PGM", Bytes().text("P2 99999999999 1 255 0").b},
        {"pnm maximum 0", true, "PGM", Bytes().text("P5 1 1 0\n").zeros(1).b},
        {"pnm maximum past 16 bits", true, "PGM", Bytes().text("P5 1 1 70000\n").zeros(2).b},
        {"pnm values missing", false, "PPM", Bytes().text("P3 2 1 255 1 2 3   ").b},
        {"pnm not a number", false, "PGM", Bytes().text("P2 2 1 255 1 x").b},
        {"pbm digit 2", false, "PBM", Bytes().text("P1 2 2 0 1 0 2").b},
        {"pnm no separator after the header", true, "PGM", Bytes().text("P5 1 1 255").b},
        {"pnm seventh kind", true, "PPM", Bytes().text("P7\nWIDTH 1\n").zeros(8).b},
        {"rla empty window", true, "RLA", Rla(0, 1, 3).zeros(16).b},
        {"rla scan line past the end", true, "RLA", Rla(1, 1, 3).be32(5000).b},
        {"rla channel longer than the file", true, "RLA", Rla(1, 1, 1).be32(744).be16(300).u8({0, 9}).b},
        {"rla run past its channel", false, "RLA", Rla(4, 1, 1).be32(744).be16(1).u8({3}).b},
        {"rla two channels", true, "RLA", Rla(1, 1, 2).be32(744).be16(2).u8({0, 9}).be16(2).u8({0, 9}).b},
        {"animator pro cel", true, "CEL", Cel(0x9500, 2, 2, 8).zeros(4).b},
        {"animator pixels missing", true, "PIC", Cel(0x9119, 320, 200, 8).zeros(100).b},
        {"animator 16 bits", true, "PIC", Cel(0x9119, 2, 2, 16).zeros(8).b},
        {"pcd without its signature", true, "PCD", Bytes().zeros(0x30000 + 768 * 512 * 3 / 2).b},
        {"cut 65535 square", true, "CUT", Cut(65535, 65535).zeros(64).b},
        {"cut line past the end", true, "CUT", Cut(2, 1).le16(40).u8({2, 1, 1, 0}).b},
        {"cut line ends early", true, "CUT", Cut(4, 1).le16(4).u8({2, 1, 1, 0}).b},
        {"cut literal past its line", true, "CUT", Cut(4, 1).le16(3).u8({4, 1, 1}).b},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Decodes(c.bytes, c.type)) << c.what;
        BeginCounter counter;
        PictureInfo info;
        EXPECT_FALSE(decoders::DecoderFor(c.type)(PictureSource::memory(c.bytes.data(), c.bytes.size()), {}, counter, info)) << c.what;
        if (c.early) EXPECT_EQ(counter.begins, 0) << c.what << ": the picture was begun before the damage was seen";
    }
}

// The index check of Dr. Halo pictures uses the palette file's own size.
TEST(PictureFormatsDamaged, HaloIndexBeyondItsPalette) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Bytes pal;
    pal.text("AH").le16(0x0A).le16(0).u8({'P', 0}).le16(0).le16(0).le16(15).le16(255).le16(255).le16(255).zeros(20);
    for (int i = 0; i < 16; ++i) pal.le16(i * 16).le16(0).le16(0);
    const auto save = [&](const QString& name, const std::vector<uint8_t>& b) {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(reinterpret_cast<const char*>(b.data()), qint64(b.size())) == qint64(b.size());
    };
    ASSERT_TRUE(save("in.PAL", pal.b) && save("out.pal", pal.b));
    ASSERT_TRUE(save("in.cut", Cut(2, 1).le16(4).u8({2, 15, 3, 0}).b));
    ASSERT_TRUE(save("out.cut", Cut(2, 1).le16(4).u8({2, 15, 200, 0}).b));

    PictureBitmap bmp;
    PictureInfo info;
    ASSERT_TRUE(DecodePicture(dir.filePath("in.cut"), "CUT", {}, bmp, info));
    EXPECT_EQ(PixelAt(bmp, 0, 0), (Rgb{240, 0, 0}));
    EXPECT_EQ(PixelAt(bmp, 1, 0), (Rgb{48, 0, 0}));
    EXPECT_FALSE(DecodePicture(dir.filePath("out.cut"), "CUT", {}, bmp, info));
}
