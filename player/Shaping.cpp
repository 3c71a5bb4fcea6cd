#include "Shaping.h"

#include <algorithm>
#include <climits>
#include <dlfcn.h>
#include <fribidi.h>
#include <type_traits>

namespace card {

static_assert(std::is_same_v<FriBidiChar, uint32_t> && std::is_same_v<FriBidiCharType, uint32_t> &&
              std::is_same_v<FriBidiBracketType, uint32_t> && std::is_same_v<FriBidiParType, uint32_t> &&
              std::is_same_v<FriBidiLevel, signed char> && std::is_same_v<FriBidiStrIndex, int>);

namespace {

template <typename F>
bool take(void* lib, const char* name, F* out) {
    *out = reinterpret_cast<F>(dlsym(lib, name));
    return *out != nullptr;
}

}  // namespace

bool ShapingLibraries::load(const char* harfbuzz, const char* fribidi) {
    hb_ = dlopen(harfbuzz, RTLD_NOW | RTLD_LOCAL);
    fribidi_ = dlopen(fribidi, RTLD_NOW | RTLD_LOCAL);
    if (!hb_ || !fribidi_) return false;  // what did open stays loaded: cheap, and harmless
    bool ok = take(hb_, "hb_blob_create", &blobCreate) && take(hb_, "hb_blob_destroy", &blobDestroy) &&
              take(hb_, "hb_face_create", &faceCreate) && take(hb_, "hb_face_destroy", &faceDestroy) &&
              take(hb_, "hb_font_create", &fontCreate) && take(hb_, "hb_font_destroy", &fontDestroy) &&
              take(hb_, "hb_font_set_scale", &fontSetScale) && take(hb_, "hb_buffer_create", &bufferCreate) &&
              take(hb_, "hb_buffer_destroy", &bufferDestroy) && take(hb_, "hb_buffer_reset", &bufferReset) &&
              take(hb_, "hb_buffer_add_utf32", &bufferAddUtf32) &&
              take(hb_, "hb_buffer_set_direction", &bufferSetDirection) &&
              take(hb_, "hb_buffer_set_script", &bufferSetScript) &&
              take(hb_, "hb_buffer_guess_segment_properties", &bufferGuessProperties) &&
              take(hb_, "hb_buffer_allocation_successful", &bufferAllocationSuccessful) &&
              take(hb_, "hb_buffer_get_glyph_infos", &bufferGlyphInfos) &&
              take(hb_, "hb_buffer_get_glyph_positions", &bufferGlyphPositions) && take(hb_, "hb_shape", &shape) &&
              take(hb_, "hb_unicode_funcs_get_default", &unicodeFuncs) &&
              take(hb_, "hb_unicode_script", &unicodeScript) &&
              take(hb_, "hb_unicode_general_category", &unicodeCategory);
    take(hb_, "hb_ot_font_set_funcs", &otFontSetFuncs);
    ok = ok && take(fribidi_, "fribidi_get_bidi_types", &bidiTypes);
    take(fribidi_, "fribidi_get_bracket_types", &bracketTypes);
    if (!take(fribidi_, "fribidi_get_par_embedding_levels_ex", &levelsEx))
        ok = ok && take(fribidi_, "fribidi_get_par_embedding_levels", &levels);
    return ok;
}

const ShapingLibraries* ShapingLibraries::System() {
    static const ShapingLibraries* libs = [] {
        static ShapingLibraries l;
        return l.load("libharfbuzz.so.0", "libfribidi.so.0") ? &l : nullptr;
    }();
    return libs;
}

BidiParagraph ResolveBidi(const ShapingLibraries* libs, const std::u32string& text) {
    BidiParagraph p;
    p.levels.assign(text.size(), 0);
    if (!libs || text.empty() || text.size() > size_t(INT_MAX)) return p;
    const int n = int(text.size());
    const auto* chars = reinterpret_cast<const uint32_t*>(text.data());
    std::vector<uint32_t> types(text.size()), brackets;
    libs->bidiTypes(chars, n, types.data());
    if (libs->bracketTypes) {
        brackets.resize(text.size());
        libs->bracketTypes(chars, n, types.data(), brackets.data());
    }
    std::vector<signed char> levels(text.size());
    uint32_t direction = FRIBIDI_PAR_ON;  // from the first strong character
    const signed char top = libs->levelsEx
                                ? libs->levelsEx(types.data(), brackets.empty() ? nullptr : brackets.data(), n, &direction,
                                                 levels.data())
                                : libs->levels(types.data(), n, &direction, levels.data());
    if (top <= 0) return p;  // out of memory inside FriBidi: left to right, as without it
    p.rtl = FRIBIDI_IS_RTL(direction) != 0;
    for (size_t i = 0; i < text.size(); ++i) p.levels[i] = uint8_t(std::clamp<int>(levels[i], 0, 127));
    return p;
}

std::vector<size_t> VisualOrder(const std::vector<uint8_t>& runLevels) {
    std::vector<size_t> order(runLevels.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (runLevels.empty()) return order;
    const uint8_t highest = *std::max_element(runLevels.begin(), runLevels.end());
    uint8_t lowestOdd = 255;
    for (uint8_t l : runLevels)
        if (l & 1) lowestOdd = std::min(lowestOdd, l);
    for (int level = highest; level >= int(lowestOdd) && level > 0; --level) {
        size_t i = 0;
        while (i < order.size()) {
            if (runLevels[order[i]] < level) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < order.size() && runLevels[order[j]] >= level) ++j;
            std::reverse(order.begin() + long(i), order.begin() + long(j));
            i = j;
        }
    }
    return order;
}

}  // namespace card
