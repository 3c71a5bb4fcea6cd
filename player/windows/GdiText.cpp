/*
 * Turns card text into grey-scale coverage maps with GDI, then paints those maps onto images in a
 * colour. A GdiText opens one font and keeps it selected in a memory DC that is used only for
 * measuring. renderLine and renderParagraphs measure there first, then draw white on black into a
 * temporary Canvas of the final size and read each pixel's brightness back as coverage. Until open
 * succeeds, the other calls return empty or zero results. PaintCoverage is the last step: it clips
 * a map to an image and blends it in.
 */
#include "GdiText.h"

#include "WinFiles.h"

#include <algorithm>
#include <windows.h>

namespace card {

namespace {

// Code points from U+10000 up become surrogate pairs. For U+1F600, subtracting 0x10000 leaves
// 0xF600, whose top ten bits give 0xD83D and low ten bits 0xDE00. Every other code point is one
// unit. The reserve covers the case where each character fits in one unit.
std::wstring utf16(const std::u32string& s) {
    std::wstring out;
    out.reserve(s.size());
    for (char32_t c : s) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(wchar_t(0xD800 + (c >> 10)));
            out.push_back(wchar_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(wchar_t(c));
        }
    }
    return out;
}

// A paragraph reads right to left when its first strongly directional character does, as
// Windows' own bidirectional classes say.
bool readsRightToLeft(const std::wstring& s) {
    if (s.empty()) return false;
    std::vector<WORD> types(s.size());
    // CT_CTYPE2 gives one bidirectional class per UTF-16 unit, and a failed call counts as left to
    // right. Only strong classes decide, so a paragraph of digits and punctuation alone also reads
    // left to right.
    if (!GetStringTypeW(CT_CTYPE2, s.data(), int(s.size()), types.data())) return false;
    for (WORD t : types) {
        if (t == C2_LEFTTORIGHT) return false;
        if (t == C2_RIGHTTOLEFT) return true;
    }
    return false;
}

// A memory canvas to draw white text on black, read back as coverage.
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    // The DC's original objects are put back before the DC is deleted, so neither this bitmap nor
    // the shared font is still selected into it.
    HGDIOBJ oldBitmap = nullptr, oldFont = nullptr;
    uint32_t* bits = nullptr;
    int width = 0, height = 0;

    Canvas(HFONT font, int w, int h) : width(w), height(h) {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;  // top-down
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* p = nullptr;
        // Without a DC there is no bitmap, so ok() reports false and the destructor frees only
        // what was made.
        bitmap = dc ? CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0) : nullptr;
        if (!bitmap) return;
        bits = static_cast<uint32_t*>(p);
        oldBitmap = SelectObject(dc, bitmap);
        oldFont = SelectObject(dc, font);
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkMode(dc, TRANSPARENT);
        // Black is zero coverage, and the text drawn later raises the channels only where it
        // lands.
        std::fill_n(bits, size_t(w) * size_t(h), 0u);
    }
    ~Canvas() {
        if (dc) {
            if (oldFont) SelectObject(dc, oldFont);
            if (oldBitmap) SelectObject(dc, oldBitmap);
            DeleteDC(dc);
        }
        if (bitmap) DeleteObject(bitmap);
    }
    bool ok() const { return bits != nullptr; }
    // Copies rows [0, rows) into c at row y.
    void readInto(Coverage& c, int y, int rows) const {
        // GDI may batch drawing calls, so pending output is flushed before the pixels are read
        // straight from memory.
        GdiFlush();
        for (int r = 0; r < rows && y + r < c.height; ++r) {
            const uint32_t* src = bits + size_t(r) * size_t(width);
            uint8_t* dst = c.a.data() + size_t(y + r) * size_t(c.width);
            for (int x = 0; x < std::min(width, c.width); ++x) {
                const uint32_t p = src[x];
                // With grey-scale smoothing the three channels are nearly equal, and the brightest
                // one is taken as the pixel's coverage, 255 where a glyph covers it fully.
                dst[x] = uint8_t(std::max({p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF}));
            }
        }
    }
};

// With no prefix handling an ampersand is drawn as itself, with no clipping glyphs that overhang
// the rectangle are still drawn, and tabs expand to tab stops.
constexpr UINT Flags = DT_NOPREFIX | DT_NOCLIP | DT_EXPANDTABS;

}  // namespace

// Holds the open font and a memory DC that has it selected for measuring. The destructor restores
// the DC's old font before deleting the DC, and deletes the font last, once nothing has it
// selected.
struct GdiText::Impl {
    HFONT font = nullptr;
    HDC measureDc = nullptr;
    HGDIOBJ oldFont = nullptr;
    int lineHeight = 0;
    ~Impl() {
        if (measureDc) {
            if (oldFont) SelectObject(measureDc, oldFont);
            DeleteDC(measureDc);
        }
        if (font) DeleteObject(font);
    }
};

GdiText::GdiText() : d(new Impl) {}
GdiText::~GdiText() = default;
bool GdiText::isOpen() const { return d->font != nullptr; }
int GdiText::lineHeight() const { return d->lineHeight; }

bool GdiText::open(const GdiFontRequest& r) {
    // Reopening first releases the previous font and DC through the old Impl's destructor, before
    // anything new is made.
    d.reset(new Impl);
    LOGFONTW lf{};
    std::wstring face = Widen(r.face);
    if (face.empty()) {
        NONCLIENTMETRICSW m{};
        m.cbSize = sizeof m;
        if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) face = m.lfMessageFont.lfFaceName;
    }
    lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
    // Sizes are held to 4..400 pixels, so a request of 1000 becomes an em of 400.
    lf.lfHeight = -std::clamp(r.pixelSize, 4, 400);  // negative: the em, not the cell
    lf.lfWeight = r.bold ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = r.italic;
    lf.lfUnderline = r.underline;
    lf.lfStrikeOut = r.strikeout;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfOutPrecision = OUT_TT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    // Grey-scale smoothing: the coverage is painted in the card's colour over any picture,
    // where ClearType's coloured fringes would show.
    lf.lfQuality = ANTIALIASED_QUALITY;
    lf.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
    d->font = CreateFontIndirectW(&lf);
    if (!d->font) return false;
    d->measureDc = CreateCompatibleDC(nullptr);
    if (!d->measureDc) return false;
    d->oldFont = SelectObject(d->measureDc, d->font);
    TEXTMETRICW tm{};
    GetTextMetricsW(d->measureDc, &tm);
    // The line advance is the cell height plus the font's suggested gap between lines, never below
    // one pixel, so no later canvas is zero rows tall.
    d->lineHeight = std::max<int>(1, tm.tmHeight + tm.tmExternalLeading);
    return true;
}

std::string GdiText::faceName() const {
    if (!d->measureDc) return {};
    wchar_t name[LF_FACESIZE] = {};
    GetTextFaceW(d->measureDc, LF_FACESIZE, name);
    return Narrow(name);
}

int GdiText::measure(const std::u32string& text) {
    if (!isOpen() || text.empty()) return 0;
    // Only the first 4096 code points are measured, and renderLine cuts at the same place, so its
    // drawing and its width agree.
    const std::wstring w = utf16(text.substr(0, 4096));
    // A rectangle about a million pixels wide keeps DT_CALCRECT from limiting the width, so only
    // its right edge moves, to the text's extent.
    RECT rc{0, 0, 1 << 20, d->lineHeight};
    DrawTextW(d->measureDc, w.c_str(), int(w.size()), &rc, Flags | DT_SINGLELINE | DT_CALCRECT);
    return int(rc.right - rc.left);
}

Coverage GdiText::renderLine(const std::u32string& text) {
    Coverage c;
    if (!isOpen()) return c;
    const std::wstring w = utf16(text.substr(0, 4096));
    // One spare column on each side keeps smoothed or overhanging glyph edges inside the map. Text
    // measuring 50 pixels gives a map 52 wide, drawn centred between columns 1 and 51, and empty
    // text still gives a map 3 wide.
    c.width = std::max(1, measure(text)) + 2;
    c.height = d->lineHeight;
    c.a.assign(size_t(c.width) * size_t(c.height), 0);
    Canvas canvas(d->font, c.width, c.height);
    if (!canvas.ok()) return c;
    RECT rc{1, 0, c.width - 1, c.height};
    DrawTextW(canvas.dc, w.c_str(), int(w.size()), &rc,
              Flags | DT_SINGLELINE | DT_CENTER | (readsRightToLeft(w) ? DT_RTLREADING : 0));
    canvas.readInto(c, 0, c.height);
    return c;
}

Coverage GdiText::renderParagraphs(const std::vector<std::u32string>& paragraphs, int width, int maxHeight) {
    Coverage c;
    if (!isOpen() || width <= 0) return c;
    // Measure first, so that the map is made once at its final size.
    struct Para {
        std::wstring text;
        UINT flags;
        int height;
    };
    std::vector<Para> paras;
    int total = 0;
    for (const std::u32string& p : paragraphs) {
        // Once the rows are used up, later paragraphs are dropped. With a maxHeight of zero or
        // less none are kept and the map is one blank row.
        if (total >= maxHeight) break;
        // Each paragraph is wrapped at word boundaries within width and centred line by line. An
        // empty paragraph keeps one line height as a blank line.
        Para para{utf16(p), Flags | DT_WORDBREAK | DT_CENTER | DT_EDITCONTROL, d->lineHeight};
        if (readsRightToLeft(para.text)) para.flags |= DT_RTLREADING;
        if (!para.text.empty()) {
            RECT rc{0, 0, width, 0};
            DrawTextW(d->measureDc, para.text.c_str(), int(para.text.size()), &rc, para.flags | DT_CALCRECT);
            // With a fixed width DT_CALCRECT extends only the bottom edge, giving the wrapped
            // height, which is held to at least one line.
            para.height = std::max<int>(d->lineHeight, rc.bottom - rc.top);
        }
        // A paragraph that would pass maxHeight is cut to the rows left. With maxHeight 100 and
        // two paragraphs of 60 rows each, the second keeps 40 and the total is exactly 100.
        para.height = std::min(para.height, maxHeight - total);
        total += para.height;
        paras.push_back(std::move(para));
    }
    c.width = width;
    c.height = std::max(1, total);
    c.a.assign(size_t(c.width) * size_t(c.height), 0);
    int y = 0;
    for (const Para& p : paras) {
        if (!p.text.empty() && p.height > 0) {
            // Each paragraph gets a canvas of its own clipped height, so the rows below a cut are
            // never read, and empty paragraphs only advance y.
            Canvas canvas(d->font, width, p.height);
            if (canvas.ok()) {
                RECT rc{0, 0, width, p.height};
                DrawTextW(canvas.dc, p.text.c_str(), int(p.text.size()), &rc, p.flags);
                canvas.readInto(c, y, p.height);
            }
        }
        y += p.height;
    }
    return c;
}

void PaintCoverage(Image& img, const Coverage& c, int x, int y, uint32_t rgb) {
    // The overlap of map and image is found first, so a map placed partly or wholly off the image
    // touches only pixels inside it. With x at -5, column 0 of the image takes column 5 of the
    // map.
    const int y0 = std::max(0, y), y1 = std::min(img.height, y + c.height);
    const int x0 = std::max(0, x), x1 = std::min(img.width, x + c.width);
    for (int py = y0; py < y1; ++py) {
        const uint8_t* m = c.a.data() + size_t(py - y) * size_t(c.width);
        uint32_t* row = img.row(py);
        for (int px = x0; px < x1; ++px) {
            const int a = m[px - x];
            // Zero coverage leaves the pixel as it is, and full coverage writes the colour as
            // opaque. Anything between is passed to Blend with the existing pixel and the
            // coverage.
            if (a) row[px] = a == 255 ? (0xFF000000u | rgb) : Blend(row[px], rgb, a);
        }
    }
}

}  // namespace card
