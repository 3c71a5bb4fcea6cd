#include "Text.h"

#include <algorithm>
#include <cmath>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

namespace card {

struct TextRenderer::Impl {
    FT_Library lib = nullptr;
    struct Face {
        FT_Face face = nullptr;
        FcCharSet* charset = nullptr;  // owned by the font set
        std::string file;
        int index = 0;
        bool embolden = false;
        bool oblique = false;
        bool tried = false;
    };
    std::vector<Face> faces;  // [0] the chosen face, then fallbacks in fontconfig's order
    FcFontSet* set = nullptr;
    int ascent = 0, descent = 0, height = 0;
    double pixelSize = 16;

    ~Impl() {
        for (Face& f : faces)
            if (f.face) FT_Done_Face(f.face);
        if (set) FcFontSetDestroy(set);
        if (lib) FT_Done_FreeType(lib);
    }

    bool load(Face& f) {
        if (f.tried) return f.face != nullptr;
        f.tried = true;
        if (FT_New_Face(lib, f.file.c_str(), f.index, &f.face) != 0) {
            f.face = nullptr;
            return false;
        }
        if (FT_Set_Pixel_Sizes(f.face, 0, FT_UInt(std::lround(pixelSize))) != 0) {
            // Bitmap-only faces: take the nearest fixed size.
            if (f.face->num_fixed_sizes > 0) FT_Select_Size(f.face, 0);
        }
        return true;
    }

    // The face that has the character, and its glyph index.
    Face* faceFor(char32_t c, FT_UInt* glyph) {
        for (size_t i = 0; i < faces.size() && i < 12; ++i) {
            Face& f = faces[i];
            if (i > 0 && f.charset && !FcCharSetHasChar(f.charset, FcChar32(c))) continue;
            if (!load(f)) continue;
            const FT_UInt g = FT_Get_Char_Index(f.face, FT_ULong(c));
            if (g) {
                *glyph = g;
                return &f;
            }
        }
        if (!faces.empty() && load(faces[0])) {
            *glyph = 0;  // the chosen face's "missing" box
            return &faces[0];
        }
        return nullptr;
    }

    bool loadGlyph(Face& f, FT_UInt g, bool render) {
        if (f.oblique) {
            FT_Matrix shear{0x10000, 0x3800, 0, 0x10000};  // about 12 degrees
            FT_Set_Transform(f.face, &shear, nullptr);
        } else {
            FT_Set_Transform(f.face, nullptr, nullptr);
        }
        if (FT_Load_Glyph(f.face, g, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) != 0) return false;
        if (f.embolden && f.face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Embolden(f.face->glyph);
        if (render && f.face->glyph->format != FT_GLYPH_FORMAT_BITMAP)
            if (FT_Render_Glyph(f.face->glyph, FT_RENDER_MODE_LIGHT) != 0) return false;
        return true;
    }
};

TextRenderer::TextRenderer() : d(new Impl) {}
TextRenderer::~TextRenderer() = default;

bool TextRenderer::isOpen() const { return !d->faces.empty() && d->faces[0].face; }
std::string TextRenderer::fileName() const { return d->faces.empty() ? std::string() : d->faces[0].file; }
int TextRenderer::ascent() const { return d->ascent; }
int TextRenderer::descent() const { return d->descent; }
int TextRenderer::lineHeight() const { return d->height; }

bool TextRenderer::open(const FontRequest& request) {
    d.reset(new Impl);
    d->pixelSize = std::clamp(request.pixelSize, 4.0, 400.0);
    if (FT_Init_FreeType(&d->lib) != 0) return false;
    if (!FcInit()) return false;

    FcPattern* pat = FcPatternCreate();
    const std::string face = request.face.empty() ? std::string("sans-serif") : request.face;
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddInteger(pat, FC_WEIGHT, request.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, request.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddDouble(pat, FC_PIXEL_SIZE, d->pixelSize);
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result;
    d->set = FcFontSort(nullptr, pat, FcTrue, nullptr, &result);
    if (d->set) {
        for (int i = 0; i < d->set->nfont; ++i) {
            FcPattern* match = FcFontRenderPrepare(nullptr, pat, d->set->fonts[i]);
            if (!match) continue;
            Impl::Face f;
            FcChar8* file = nullptr;
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
                f.file = reinterpret_cast<const char*>(file);
                int index = 0;
                FcPatternGetInteger(match, FC_INDEX, 0, &index);
                f.index = index;
                FcBool embolden = FcFalse;
                FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden);
                int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
                FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
                FcPatternGetInteger(match, FC_SLANT, 0, &slant);
                // Fonts without a bold or italic cut are emboldened or slanted here.
                f.embolden = embolden || (request.bold && weight < FC_WEIGHT_DEMIBOLD);
                f.oblique = request.italic && slant == FC_SLANT_ROMAN;
                FcCharSet* cs = nullptr;
                if (FcPatternGetCharSet(d->set->fonts[i], FC_CHARSET, 0, &cs) == FcResultMatch) f.charset = cs;
                d->faces.push_back(f);
            }
            FcPatternDestroy(match);
        }
    }
    FcPatternDestroy(pat);
    // The first face that opens is the chosen one.
    while (!d->faces.empty() && !d->load(d->faces[0])) d->faces.erase(d->faces.begin());
    if (d->faces.empty()) return false;
    FT_Face f = d->faces[0].face;
    if (FT_IS_SCALABLE(f)) {
        d->ascent = int(std::ceil(FT_MulFix(f->ascender, f->size->metrics.y_scale) / 64.0));
        d->descent = int(std::ceil(-FT_MulFix(f->descender, f->size->metrics.y_scale) / 64.0));
        d->height = std::max(d->ascent + d->descent, int(std::ceil(FT_MulFix(f->height, f->size->metrics.y_scale) / 64.0)));
    } else {
        d->ascent = int(f->size->metrics.ascender / 64);
        d->descent = int(-f->size->metrics.descender / 64);
        d->height = int(f->size->metrics.height / 64);
    }
    d->height = std::max(d->height, 1);
    return true;
}

int TextRenderer::measure(const std::u32string& text, int limit) {
    if (!isOpen()) return 0;
    int64_t x = 0;
    Impl::Face* prev = nullptr;
    FT_UInt prevGlyph = 0;
    for (char32_t c : text) {
        FT_UInt g = 0;
        Impl::Face* f = d->faceFor(c, &g);
        if (!f || !d->loadGlyph(*f, g, false)) continue;
        if (prev == f && prevGlyph && FT_HAS_KERNING(f->face)) {
            FT_Vector k;
            if (FT_Get_Kerning(f->face, prevGlyph, g, FT_KERNING_DEFAULT, &k) == 0) x += k.x;
        }
        x += f->face->glyph->advance.x;
        prev = f;
        prevGlyph = g;
        if (x > int64_t(limit) * 64 + 63) break;  // a giant word is not measured to its end
    }
    return int((x + 63) / 64);
}

std::vector<std::u32string> TextRenderer::wrap(const std::vector<std::u32string>& paragraphs, int maxWidth,
                                               size_t maxLines) {
    std::vector<std::u32string> lines;
    for (const std::u32string& para : paragraphs) {
        if (lines.size() >= maxLines) break;
        if (para.empty()) {
            lines.emplace_back();
            continue;
        }
        size_t start = 0;
        while (start < para.size()) {
            // Grow word by word while it fits; a single word too long for the box is cut.
            size_t end = start, lastGood = start;
            while (end < para.size()) {
                size_t next = para.find(U' ', end + 1);
                if (next == std::u32string::npos) next = para.size();
                if (measure(para.substr(start, std::min(next - start, size_t(4096))), maxWidth) > maxWidth) break;
                lastGood = next;
                end = next;
            }
            if (lastGood == start) {
                size_t cut = start + 1;
                while (cut < para.size() && measure(para.substr(start, cut + 1 - start), maxWidth) <= maxWidth) ++cut;
                lastGood = cut;
            }
            lines.push_back(para.substr(start, lastGood - start));
            start = lastGood;
            while (start < para.size() && para[start] == U' ') ++start;
            if (lines.size() >= maxLines) return lines;  // nobody reads further
        }
    }
    return lines;
}

void TextRenderer::draw(Mask& mask, int x, int y, const std::u32string& text) {
    if (!isOpen()) return;
    int64_t pen = int64_t(x) * 64;
    Impl::Face* prev = nullptr;
    FT_UInt prevGlyph = 0;
    for (char32_t c : text) {
        FT_UInt g = 0;
        Impl::Face* f = d->faceFor(c, &g);
        if (!f || !d->loadGlyph(*f, g, true)) continue;
        if (prev == f && prevGlyph && FT_HAS_KERNING(f->face)) {
            FT_Vector k;
            if (FT_Get_Kerning(f->face, prevGlyph, g, FT_KERNING_DEFAULT, &k) == 0) pen += k.x;
        }
        const FT_GlyphSlot slot = f->face->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        const int gx = int(pen / 64) + slot->bitmap_left;
        const int gy = y - slot->bitmap_top;
        for (int row = 0; row < int(bm.rows); ++row) {
            const int my = gy + row;
            if (my < 0 || my >= mask.height) continue;
            const unsigned char* src = bm.buffer + int64_t(row) * bm.pitch;
            uint8_t* dst = mask.a.data() + size_t(my) * size_t(mask.width);
            for (int col = 0; col < int(bm.width); ++col) {
                const int mx = gx + col;
                if (mx < 0 || mx >= mask.width) continue;
                int v = 0;
                if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) v = src[col];
                else if (bm.pixel_mode == FT_PIXEL_MODE_MONO) v = (src[col >> 3] >> (7 - (col & 7)) & 1) ? 255 : 0;
                else continue;
                dst[mx] = uint8_t(std::min(255, dst[mx] + v));
            }
        }
        pen += slot->advance.x;
        prev = f;
        prevGlyph = g;
    }
}

void MaskRect(Mask& mask, int x, int y, int w, int h) {
    for (int yy = std::max(0, y); yy < std::min(mask.height, y + h); ++yy)
        for (int xx = std::max(0, x); xx < std::min(mask.width, x + w); ++xx) mask.a[size_t(yy) * size_t(mask.width) + size_t(xx)] = 255;
}

void PaintMask(Image& img, const Mask& mask, int x, int y, uint32_t rgb, int clipTop, int clipBottom) {
    clipTop = std::max(0, clipTop);
    clipBottom = std::min(img.height, clipBottom);
    const int y0 = std::max(clipTop, y), y1 = std::min(clipBottom, y + mask.height);
    const int x0 = std::max(0, x), x1 = std::min(img.width, x + mask.width);
    for (int py = y0; py < y1; ++py) {
        const uint8_t* m = mask.a.data() + size_t(py - y) * size_t(mask.width);
        uint32_t* row = img.row(py);
        for (int px = x0; px < x1; ++px) {
            const int a = m[px - x];
            if (a == 0) continue;
            row[px] = a == 255 ? (0xFF000000u | rgb) : Blend(row[px], rgb, a);
        }
    }
}

}  // namespace card
