#include "Text.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

namespace card {

namespace {

// Characters that belong to the one before them: joiners, variation selectors, emoji modifiers
// and tags, a keycap. A mark goes with its base too where the base's font has it.
bool joinsPrevious(char32_t c) {
    return c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF) ||
           (c >= 0xE0000 && c <= 0xE0FFF);
}

bool ignorable(char32_t c) {
    return c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0000 && c <= 0xE0FFF);
}

int64_t floorDiv64(int64_t v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }

// A colour bitmap resampled by area (emoji strikes are much larger than text).
std::shared_ptr<ColourBitmap> resample(const std::vector<uint32_t>& src, int sw, int sh, int dw, int dh) {
    auto out = std::make_shared<ColourBitmap>();
    out->width = dw;
    out->height = dh;
    out->px.assign(size_t(dw) * size_t(dh), 0);
    if (sw <= 0 || sh <= 0) return out;
    const int k = std::clamp(int(std::ceil(std::max(double(sw) / dw, double(sh) / dh))), 1, 8);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            uint32_t sum[4] = {0, 0, 0, 0};
            int n = 0;
            for (int j = 0; j < k; ++j)
                for (int i = 0; i < k; ++i) {
                    const int sx = std::min(sw - 1, int((x + (i + 0.5) / k) * sw / dw));
                    const int sy = std::min(sh - 1, int((y + (j + 0.5) / k) * sh / dh));
                    const uint32_t p = src[size_t(sy) * size_t(sw) + size_t(sx)];
                    for (int c = 0; c < 4; ++c) sum[c] += p >> (8 * c) & 0xFF;
                    ++n;
                }
            uint32_t p = 0;
            for (int c = 0; c < 4; ++c) p |= ((sum[c] + uint32_t(n) / 2) / uint32_t(n)) << (8 * c);
            out->px[size_t(y) * size_t(dw) + size_t(x)] = p;
        }
    return out;
}

}  // namespace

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
        bool colour = false;  // colour glyphs (bitmap strikes or layers)
        double scale = 1;     // a bitmap strike's size to the text's
        // HarfBuzz's view of the same font file, made on first use.
        hb_font_t* hb = nullptr;
        void* map = nullptr;
        size_t mapSize = 0;
        bool hbTried = false;
    };
    std::vector<Face> faces;  // [0] the chosen face, then fallbacks in fontconfig's order
    FcFontSet* set = nullptr;
    int ascent = 0, descent = 0, height = 0;
    double pixelSize = 16;
    const ShapingLibraries* libs = nullptr;
    hb_buffer_t* buffer = nullptr;
    std::unordered_map<uint32_t, int> faceOfChar;
    std::map<std::pair<int, uint32_t>, std::shared_ptr<const ColourBitmap>> colourGlyphs;
    size_t colourPixels = 0;
    static constexpr size_t ColourBudget = size_t(8) << 20;

    ~Impl() {
        if (buffer) libs->bufferDestroy(buffer);
        for (Face& f : faces) {
            if (f.hb) libs->fontDestroy(f.hb);
            if (f.map) munmap(f.map, f.mapSize);
            if (f.face) FT_Done_Face(f.face);
        }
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
        f.colour = FT_HAS_COLOR(f.face);
        if (FT_IS_SCALABLE(f.face) && FT_Set_Pixel_Sizes(f.face, 0, FT_UInt(std::lround(pixelSize))) == 0) return true;
        // Bitmap strikes (colour emoji among them): the smallest one at least the text's size,
        // else the largest, drawn scaled to the text.
        if (f.face->num_fixed_sizes > 0) {
            int best = -1;
            for (int i = 0; i < f.face->num_fixed_sizes; ++i) {
                const double ppem = f.face->available_sizes[i].y_ppem / 64.0;
                const double bestPpem = best < 0 ? 0 : f.face->available_sizes[best].y_ppem / 64.0;
                if (best < 0 || (bestPpem < pixelSize ? ppem > bestPpem : (ppem >= pixelSize && ppem < bestPpem))) best = i;
            }
            if (FT_Select_Size(f.face, best) == 0) {
                const double ppem = f.face->available_sizes[best].y_ppem / 64.0;
                if (ppem > 0) f.scale = pixelSize / ppem;
            }
        }
        return true;
    }

    bool has(Face& f, char32_t c) { return load(f) && FT_Get_Char_Index(f.face, FT_ULong(c)) != 0; }

    // The face that shows c: the chosen one, else the first fontconfig offers that has it; a
    // character asking for emoji presentation (followed by U+FE0F) prefers a colour face.
    int faceFor(char32_t c, bool emoji) {
        const uint32_t key = uint32_t(c) | (emoji ? 0x80000000u : 0);
        if (auto it = faceOfChar.find(key); it != faceOfChar.end()) return it->second;
        int found = -1;
        for (int pass = emoji ? 0 : 1; pass < 2 && found < 0; ++pass)
            for (size_t i = 0; i < faces.size(); ++i) {
                Face& f = faces[i];
                if (i > 0 && f.charset && !FcCharSetHasChar(f.charset, FcChar32(c))) continue;
                if (pass == 0 && (!load(f) || !f.colour)) continue;
                if (has(f, c)) {
                    found = int(i);
                    break;
                }
            }
        if (found < 0) found = 0;  // the chosen face's "missing" box
        if (faceOfChar.size() < 65536) faceOfChar.emplace(key, found);
        return found;
    }

    // The face of every character of a text.
    std::vector<int> facesOf(const std::u32string& t) {
        std::vector<int> out(t.size(), 0);
        for (size_t i = 0; i < t.size(); ++i) {
            const char32_t c = t[i];
            if (i > 0) {
                bool mark = joinsPrevious(c);
                if (!mark && libs) {
                    const auto cat = libs->unicodeCategory(libs->unicodeFuncs(), hb_codepoint_t(c));
                    mark = cat == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
                           cat == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
                           cat == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
                }
                if (mark && (ignorable(c) || has(faces[size_t(out[i - 1])], c))) {
                    out[i] = out[i - 1];
                    continue;
                }
            }
            out[i] = faceFor(c, i + 1 < t.size() && t[i + 1] == 0xFE0F);
        }
        return out;
    }

    hb_font_t* hbFont(Face& f) {
        if (f.hbTried) return f.hb;
        f.hbTried = true;
        if (!libs || !load(f)) return nullptr;
        const int fd = ::open(f.file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_size > 0) {
            void* m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (m != MAP_FAILED) {
                f.map = m;
                f.mapSize = size_t(st.st_size);
            }
        }
        ::close(fd);
        if (!f.map || f.mapSize > 0x7FFFFFFF) return nullptr;
        hb_blob_t* blob = libs->blobCreate(static_cast<const char*>(f.map), unsigned(f.mapSize),
                                           HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        hb_face_t* face = libs->faceCreate(blob, unsigned(f.index));
        libs->blobDestroy(blob);
        f.hb = libs->fontCreate(face);
        libs->faceDestroy(face);
        if (libs->otFontSetFuncs) libs->otFontSetFuncs(f.hb);
        const int scale = int(std::lround(pixelSize * 64));
        libs->fontSetScale(f.hb, scale, scale);
        return f.hb;
    }

    bool loadGlyph(Face& f, FT_UInt g, bool render) {
        if (f.oblique) {
            FT_Matrix shear{0x10000, 0x3800, 0, 0x10000};  // about 12 degrees
            FT_Set_Transform(f.face, &shear, nullptr);
        } else {
            FT_Set_Transform(f.face, nullptr, nullptr);
        }
        FT_Int32 flags = FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT;
        if (f.colour) flags |= FT_LOAD_COLOR;
        if (FT_Load_Glyph(f.face, g, flags) != 0) return false;
        if (f.embolden && f.face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Embolden(f.face->glyph);
        if (render && f.face->glyph->format != FT_GLYPH_FORMAT_BITMAP)
            if (FT_Render_Glyph(f.face->glyph, FT_RENDER_MODE_LIGHT) != 0) return false;
        return true;
    }

    // Character by character, in typing order, left to right: the way without the libraries.
    std::vector<PlacedGlyph> plainLayout(const std::u32string& t, const std::vector<int>& faceOf) {
        std::vector<PlacedGlyph> out;
        out.reserve(t.size());
        int64_t x = 0;
        int prevFace = -1;
        FT_UInt prevGlyph = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            Face& f = faces[size_t(faceOf[i])];
            if (!load(f)) continue;
            const FT_UInt g = FT_Get_Char_Index(f.face, FT_ULong(t[i]));
            if (!loadGlyph(f, g, false)) continue;
            if (prevFace == faceOf[i] && prevGlyph && FT_HAS_KERNING(f.face)) {
                FT_Vector k;
                if (FT_Get_Kerning(f.face, prevGlyph, g, FT_KERNING_DEFAULT, &k) == 0) x += k.x;
            }
            const int64_t advance = int64_t(std::lround(f.face->glyph->advance.x * f.scale));
            out.push_back(PlacedGlyph{faceOf[i], g, uint32_t(i), int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)), 0,
                                      int32_t(std::clamp<int64_t>(advance, 0, INT32_MAX))});
            x += advance;
            prevFace = faceOf[i];
            prevGlyph = g;
        }
        return out;
    }

    // Runs of one face, script and level; each shaped on its own, with the whole text as the
    // context that joining looks at. Glyphs of a run come in visual order; runs in typing order.
    struct Run {
        size_t start = 0, end = 0;
        uint8_t level = 0;
        std::vector<PlacedGlyph> glyphs;
        bool ok = true;
    };
    std::vector<Run> shapeRuns(const std::u32string& t, const std::vector<uint8_t>& levels, const std::vector<int>& faceOf) {
        std::vector<Run> runs;
        if (t.empty()) return runs;
        // The script of every character; common ones (spaces, digits, punctuation) and marks
        // take the script around them.
        hb_unicode_funcs_t* uf = libs->unicodeFuncs();
        std::vector<hb_script_t> script(t.size());
        hb_script_t last = HB_SCRIPT_INVALID;
        for (size_t i = 0; i < t.size(); ++i) {
            hb_script_t s = libs->unicodeScript(uf, hb_codepoint_t(t[i]));
            if (s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN) s = last;
            script[i] = s;
            if (s != HB_SCRIPT_INVALID) last = s;
        }
        hb_script_t next = HB_SCRIPT_INVALID;
        for (size_t i = t.size(); i-- > 0;) {
            if (script[i] == HB_SCRIPT_INVALID) script[i] = next;
            else next = script[i];
        }
        if (!buffer) buffer = libs->bufferCreate();
        size_t start = 0;
        for (size_t i = 1; i <= t.size(); ++i) {
            if (i < t.size() && faceOf[i] == faceOf[start] && levels[i] == levels[start] && script[i] == script[start]) continue;
            Run run;
            run.start = start;
            run.end = i;
            run.level = levels[start];
            Face& f = faces[size_t(faceOf[start])];
            hb_font_t* font = hbFont(f);
            libs->bufferReset(buffer);
            libs->bufferAddUtf32(buffer, reinterpret_cast<const uint32_t*>(t.data()), int(t.size()), unsigned(start),
                                 int(i - start));
            libs->bufferSetDirection(buffer, (run.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
            if (script[start] != HB_SCRIPT_INVALID) libs->bufferSetScript(buffer, script[start]);
            libs->bufferGuessProperties(buffer);
            if (!font || !libs->bufferAllocationSuccessful(buffer)) {
                run.ok = false;
            } else {
                libs->shape(font, buffer, nullptr, 0);
                unsigned n = 0, np = 0;
                const hb_glyph_info_t* info = libs->bufferGlyphInfos(buffer, &n);
                const hb_glyph_position_t* pos = libs->bufferGlyphPositions(buffer, &np);
                if (!libs->bufferAllocationSuccessful(buffer) || n != np || (n && (!info || !pos))) {
                    run.ok = false;
                } else {
                    run.glyphs.reserve(n);
                    for (unsigned k = 0; k < n; ++k)
                        run.glyphs.push_back(PlacedGlyph{faceOf[start], info[k].codepoint, info[k].cluster, pos[k].x_offset,
                                                         pos[k].y_offset, pos[k].x_advance});
                }
            }
            runs.push_back(std::move(run));
            start = i;
        }
        return runs;
    }

    std::vector<PlacedGlyph> layout(const TextLine& line) {
        const std::u32string& t = line.text;
        const std::vector<int> faceOf = facesOf(t);
        if (!libs || t.empty() || t.size() > 0x7FFFFFF) return plainLayout(t, faceOf);
        std::vector<uint8_t> levels = line.levels;
        levels.resize(t.size(), line.rtl ? 1 : 0);
        std::vector<Run> runs = shapeRuns(t, levels, faceOf);
        std::vector<uint8_t> runLevels;
        for (const Run& r : runs) {
            if (!r.ok) return plainLayout(t, faceOf);
            runLevels.push_back(r.level);
        }
        std::vector<PlacedGlyph> out;
        int64_t pen = 0;
        for (size_t k : VisualOrder(runLevels))
            for (PlacedGlyph g : runs[k].glyphs) {
                const int64_t x = pen + g.x;
                g.x = int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
                out.push_back(g);
                pen += g.advance;
            }
        return out;
    }

    // The advance of every character of a paragraph in 1/64 pixel (a cluster's width on its
    // first character), and where a line may be cut between characters.
    void advances(const std::u32string& t, const BidiParagraph& bidi, std::vector<int64_t>* adv, std::vector<bool>* cut) {
        adv->assign(t.size(), 0);
        cut->assign(t.size() + 1, false);
        (*cut)[t.size()] = true;
        const std::vector<int> faceOf = facesOf(t);
        std::vector<PlacedGlyph> glyphs;
        bool shaped = false;
        if (libs && !t.empty() && t.size() <= 0x7FFFFFF) {
            std::vector<Run> runs = shapeRuns(t, bidi.levels, faceOf);
            shaped = std::all_of(runs.begin(), runs.end(), [](const Run& r) { return r.ok; });
            if (shaped)
                for (Run& r : runs) glyphs.insert(glyphs.end(), r.glyphs.begin(), r.glyphs.end());
        }
        if (!shaped) glyphs = plainLayout(t, faceOf);
        for (const PlacedGlyph& g : glyphs)
            if (g.cluster < t.size()) {
                (*adv)[g.cluster] += g.advance;
                (*cut)[g.cluster] = true;
            }
        if (!shaped)
            for (size_t i = 0; i < t.size(); ++i) (*cut)[i] = true;
    }

    std::shared_ptr<const ColourBitmap> colourGlyph(int faceIndex, FT_UInt g, const FT_Bitmap& bm) {
        const auto key = std::make_pair(faceIndex, uint32_t(g));
        if (auto it = colourGlyphs.find(key); it != colourGlyphs.end()) return it->second;
        const Face& f = faces[size_t(faceIndex)];
        std::vector<uint32_t> src(size_t(bm.width) * size_t(bm.rows));
        for (unsigned row = 0; row < bm.rows; ++row) {
            const unsigned char* p = bm.buffer + int64_t(row) * bm.pitch;
            for (unsigned col = 0; col < bm.width; ++col) {
                const unsigned char* q = p + col * 4;  // premultiplied blue, green, red, alpha
                src[size_t(row) * bm.width + col] = uint32_t(q[3]) << 24 | uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
            }
        }
        const int w = std::max(1, int(std::lround(bm.width * f.scale)));
        const int h = std::max(1, int(std::lround(bm.rows * f.scale)));
        std::shared_ptr<const ColourBitmap> out = resample(src, int(bm.width), int(bm.rows), w, h);
        // Placed glyphs share the cached picture; past the budget (thousands of different emoji
        // at a huge size) a glyph is drawn in the text's colour instead.
        const size_t pixels = out->px.size();
        if (colourPixels + pixels > ColourBudget) return nullptr;
        colourPixels += pixels;
        colourGlyphs.emplace(key, out);
        return out;
    }

    void drawGlyph(Mask& mask, const PlacedGlyph& pg, int64_t originX, int64_t originY) {
        Face& f = faces[size_t(pg.face)];
        if (!load(f) || !loadGlyph(f, pg.glyph, true)) return;
        const FT_GlyphSlot slot = f.face->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        if (bm.width == 0 || bm.rows == 0 || !bm.buffer) return;
        const int gx = int(floorDiv64(originX + 32)) + int(std::lround(slot->bitmap_left * f.scale));
        const int gy = int(floorDiv64(originY + 32)) - int(std::lround(slot->bitmap_top * f.scale));
        if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {
            if (gx + int(bm.width * f.scale) + 1 <= 0 || gx >= mask.width || gy + int(bm.rows * f.scale) + 1 <= 0 ||
                gy >= mask.height)
                return;
            if (std::shared_ptr<const ColourBitmap> bitmap = colourGlyph(pg.face, pg.glyph, bm)) {
                mask.colour.push_back(ColourGlyph{gx, gy, std::move(bitmap)});
                return;
            }
        }
        if (bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.pixel_mode != FT_PIXEL_MODE_MONO && bm.pixel_mode != FT_PIXEL_MODE_BGRA)
            return;
        auto coverage = [&](int col, int row) -> int {
            const unsigned char* src = bm.buffer + int64_t(row) * bm.pitch;
            if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) return src[col];
            if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) return src[col * 4 + 3];
            return (src[col >> 3] >> (7 - (col & 7)) & 1) ? 255 : 0;
        };
        // A bitmap strike of another size is scaled (nearest pixel: such faces are rare).
        const int w = f.scale == 1 ? int(bm.width) : std::max(1, int(std::lround(bm.width * f.scale)));
        const int h = f.scale == 1 ? int(bm.rows) : std::max(1, int(std::lround(bm.rows * f.scale)));
        for (int row = 0; row < h; ++row) {
            const int my = gy + row;
            if (my < 0 || my >= mask.height) continue;
            const int srow = f.scale == 1 ? row : std::min(int(bm.rows) - 1, int(row / f.scale));
            uint8_t* dst = mask.a.data() + size_t(my) * size_t(mask.width);
            for (int col = 0; col < w; ++col) {
                const int mx = gx + col;
                if (mx < 0 || mx >= mask.width) continue;
                const int scol = f.scale == 1 ? col : std::min(int(bm.width) - 1, int(col / f.scale));
                dst[mx] = uint8_t(std::min(255, dst[mx] + coverage(scol, srow)));
            }
        }
    }
};

TextRenderer::TextRenderer() : d(new Impl) {}
TextRenderer::~TextRenderer() = default;

bool TextRenderer::isOpen() const { return !d->faces.empty() && d->faces[0].face; }
bool TextRenderer::shapes() const { return d->libs != nullptr; }
std::string TextRenderer::fileName() const { return d->faces.empty() ? std::string() : d->faces[0].file; }
std::string TextRenderer::faceFile(int face) const {
    return face >= 0 && size_t(face) < d->faces.size() ? d->faces[size_t(face)].file : std::string();
}
int TextRenderer::ascent() const { return d->ascent; }
int TextRenderer::descent() const { return d->descent; }
int TextRenderer::lineHeight() const { return d->height; }

bool TextRenderer::open(const FontRequest& request, const ShapingLibraries* libs) {
    d.reset(new Impl);
    d->libs = libs;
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
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result;
    // Every font that adds characters, in fontconfig's order of preference: the first is the
    // card's face (or its nearest), the rest supply what it lacks, colour emoji fonts among them.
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
    // The first scalable face that opens is the chosen one (a bitmap emoji font would give the
    // text no outline to draw with).
    auto usable = [&](Impl::Face& f) { return d->load(f) && FT_IS_SCALABLE(f.face); };
    auto chosen = std::find_if(d->faces.begin(), d->faces.end(), usable);
    if (chosen == d->faces.end()) chosen = std::find_if(d->faces.begin(), d->faces.end(), [&](Impl::Face& f) { return d->load(f); });
    if (chosen == d->faces.end()) {
        d->faces.clear();
        return false;
    }
    std::rotate(d->faces.begin(), chosen, chosen + 1);
    FT_Face f = d->faces[0].face;
    if (FT_IS_SCALABLE(f)) {
        d->ascent = int(std::ceil(FT_MulFix(f->ascender, f->size->metrics.y_scale) / 64.0));
        d->descent = int(std::ceil(-FT_MulFix(f->descender, f->size->metrics.y_scale) / 64.0));
        d->height = std::max(d->ascent + d->descent, int(std::ceil(FT_MulFix(f->height, f->size->metrics.y_scale) / 64.0)));
    } else {
        d->ascent = int(f->size->metrics.ascender / 64 * d->faces[0].scale);
        d->descent = int(-f->size->metrics.descender / 64 * d->faces[0].scale);
        d->height = int(f->size->metrics.height / 64 * d->faces[0].scale);
    }
    d->height = std::max(d->height, 1);
    return true;
}

TextLine TextRenderer::line(const std::u32string& paragraph) const {
    BidiParagraph bidi = ResolveBidi(d->libs, paragraph);
    return TextLine{paragraph, std::move(bidi.levels), bidi.rtl};
}

std::vector<PlacedGlyph> TextRenderer::layout(const TextLine& line) {
    if (!isOpen()) return {};
    return d->layout(line);
}

int TextRenderer::measure(const TextLine& line) {
    if (!isOpen()) return 0;
    int64_t x = 0;
    for (const PlacedGlyph& g : d->layout(line)) x += g.advance;
    return int(std::min<int64_t>((x + 63) / 64, 1 << 30));
}

std::vector<TextLine> TextRenderer::wrap(const std::vector<std::u32string>& paragraphs, int maxWidth, size_t maxLines) {
    std::vector<TextLine> lines;
    if (!isOpen()) return lines;
    const int64_t limit = int64_t(std::max(0, maxWidth)) * 64;
    for (const std::u32string& para : paragraphs) {
        if (lines.size() >= maxLines) break;
        BidiParagraph bidi = ResolveBidi(d->libs, para);
        if (para.empty()) {
            lines.push_back(TextLine{{}, {}, bidi.rtl});
            continue;
        }
        std::vector<int64_t> adv;
        std::vector<bool> cut;
        d->advances(para, bidi, &adv, &cut);
        std::vector<int64_t> sum(para.size() + 1, 0);  // sum[i]: width of the first i characters
        for (size_t i = 0; i < para.size(); ++i) sum[i + 1] = sum[i] + adv[i];
        auto width = [&](size_t a, size_t b) { return sum[b] - sum[a]; };
        size_t start = 0;
        while (start < para.size()) {
            // Grow word by word while it fits; a single word too long for the box is cut.
            size_t end = start, lastGood = start;
            while (end < para.size()) {
                size_t next = para.find(U' ', end + 1);
                if (next == std::u32string::npos) next = para.size();
                if (width(start, next) > limit) break;
                lastGood = next;
                end = next;
            }
            if (lastGood == start) {
                size_t c = start + 1;
                while (c < para.size() && !cut[c]) ++c;
                lastGood = c;
                for (;;) {
                    size_t n = lastGood + 1;
                    while (n < para.size() && !cut[n]) ++n;
                    if (lastGood >= para.size() || width(start, n) > limit) break;
                    lastGood = n;
                }
            }
            TextLine l;
            l.text = para.substr(start, lastGood - start);
            l.levels.assign(bidi.levels.begin() + long(start), bidi.levels.begin() + long(lastGood));
            l.rtl = bidi.rtl;
            // Spaces that end a paragraph take its direction.
            for (size_t i = l.text.size(); i-- > 0 && l.text[i] == U' ';) l.levels[i] = bidi.rtl ? 1 : 0;
            lines.push_back(std::move(l));
            start = lastGood;
            while (start < para.size() && para[start] == U' ') ++start;
            if (lines.size() >= maxLines) return lines;  // nobody reads further
        }
    }
    return lines;
}

void TextRenderer::draw(Mask& mask, int x, int y, const TextLine& line) {
    if (!isOpen()) return;
    for (const PlacedGlyph& g : d->layout(line))
        d->drawGlyph(mask, g, int64_t(x) * 64 + g.x, int64_t(y) * 64 - g.y);
}

int LineStart(const TextLine& line, int width, int boxWidth, Align align) {
    if (width > boxWidth) return line.rtl ? boxWidth - width : 0;
    if (align == Align::Centre) return (boxWidth - width) / 2;
    return line.rtl ? boxWidth - width : 0;
}

void MaskRect(Mask& mask, int x, int y, int w, int h) {
    for (int yy = std::max(0, y); yy < std::min(mask.height, y + h); ++yy)
        for (int xx = std::max(0, x); xx < std::min(mask.width, x + w); ++xx) mask.a[size_t(yy) * size_t(mask.width) + size_t(xx)] = 255;
}

void PaintColourGlyph(Image& img, const ColourBitmap& glyph, int x, int y, int scale, int clipTop, int clipBottom,
                      int clipLeft, int clipRight) {
    clipTop = std::max(0, clipTop);
    clipBottom = std::min(img.height, clipBottom);
    const int y0 = std::max(clipTop, y), y1 = std::min(clipBottom, y + glyph.height);
    const int x0 = std::max({0, clipLeft, x}), x1 = std::min({img.width, clipRight, x + glyph.width});
    for (int py = y0; py < y1; ++py) {
        const uint32_t* src = glyph.px.data() + size_t(py - y) * size_t(glyph.width);
        uint32_t* row = img.row(py);
        for (int px = x0; px < x1; ++px) {
            uint32_t s = src[px - x];
            if (scale < 256) {
                uint32_t scaled = 0;
                for (int c = 0; c < 32; c += 8) scaled |= (((s >> c & 0xFF) * uint32_t(scale)) >> 8) << c;
                s = scaled;
            }
            const uint32_t a = s >> 24;
            if (a == 0) continue;
            const uint32_t d = row[px];
            uint32_t out = 0xFF000000u;
            for (int c = 0; c < 24; c += 8)
                out |= std::min<uint32_t>(255, (s >> c & 0xFF) + ((d >> c & 0xFF) * (255 - a) + 127) / 255) << c;
            row[px] = out;
        }
    }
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
    for (const ColourGlyph& g : mask.colour)
        PaintColourGlyph(img, *g.bitmap, x + g.x, y + g.y, 256, std::max(clipTop, y), std::min(clipBottom, y + mask.height), x,
                         x + mask.width);
}

}  // namespace card
