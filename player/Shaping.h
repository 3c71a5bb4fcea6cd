#pragma once
// HarfBuzz (shaping: joined Arabic, ligatures, marks) and FriBidi (the Unicode bidirectional
// algorithm: Arabic and Hebrew right to left, with Latin and numbers inside them in their own
// order), loaded at run time. Every desktop that has fonts has both; where either is missing the
// card still shows, its text drawn character by character, left to right, as before.

#include <cstdint>
#include <string>
#include <vector>

#include <hb.h>
#include <hb-ot.h>

namespace card {

class ShapingLibraries {
public:
    // The libraries of this system, loaded once; nullptr when either is missing or incomplete.
    static const ShapingLibraries* System();

    // HarfBuzz.
    decltype(&hb_blob_create) blobCreate = nullptr;
    decltype(&hb_blob_destroy) blobDestroy = nullptr;
    decltype(&hb_face_create) faceCreate = nullptr;
    decltype(&hb_face_destroy) faceDestroy = nullptr;
    decltype(&hb_font_create) fontCreate = nullptr;
    decltype(&hb_font_destroy) fontDestroy = nullptr;
    decltype(&hb_font_set_scale) fontSetScale = nullptr;
    decltype(&hb_ot_font_set_funcs) otFontSetFuncs = nullptr;  // may be missing: the default then
    decltype(&hb_buffer_create) bufferCreate = nullptr;
    decltype(&hb_buffer_destroy) bufferDestroy = nullptr;
    decltype(&hb_buffer_reset) bufferReset = nullptr;
    decltype(&hb_buffer_add_utf32) bufferAddUtf32 = nullptr;
    decltype(&hb_buffer_set_direction) bufferSetDirection = nullptr;
    decltype(&hb_buffer_set_script) bufferSetScript = nullptr;
    decltype(&hb_buffer_guess_segment_properties) bufferGuessProperties = nullptr;
    decltype(&hb_buffer_allocation_successful) bufferAllocationSuccessful = nullptr;
    decltype(&hb_buffer_get_glyph_infos) bufferGlyphInfos = nullptr;
    decltype(&hb_buffer_get_glyph_positions) bufferGlyphPositions = nullptr;
    decltype(&hb_shape) shape = nullptr;
    decltype(&hb_unicode_funcs_get_default) unicodeFuncs = nullptr;
    decltype(&hb_unicode_script) unicodeScript = nullptr;
    decltype(&hb_unicode_general_category) unicodeCategory = nullptr;

    // FriBidi, declared here so that its headers stay out of every file that shapes.
    using BidiTypesFn = void (*)(const uint32_t*, int, uint32_t*);
    using BracketTypesFn = void (*)(const uint32_t*, int, const uint32_t*, uint32_t*);
    using LevelsExFn = signed char (*)(const uint32_t*, const uint32_t*, int, uint32_t*, signed char*);
    using LevelsFn = signed char (*)(const uint32_t*, int, uint32_t*, signed char*);
    BidiTypesFn bidiTypes = nullptr;
    BracketTypesFn bracketTypes = nullptr;  // FriBidi 1.0 on; older ones pair no brackets
    LevelsExFn levelsEx = nullptr;          // FriBidi 1.0 on
    LevelsFn levels = nullptr;              // before 1.0

    // Loads the named libraries (tests name others to see the card without them).
    bool load(const char* harfbuzz, const char* fribidi);

private:
    void* hb_ = nullptr;
    void* fribidi_ = nullptr;
};

// The embedding level of every character of a paragraph (even: left to right, odd: right to
// left) and the paragraph's own direction, taken from its first strong character.
struct BidiParagraph {
    bool rtl = false;
    std::vector<uint8_t> levels;
};
// Without the libraries: every character at level 0, the paragraph left to right.
BidiParagraph ResolveBidi(const ShapingLibraries* libs, const std::u32string& text);

// The order in which runs of the given levels are shown, from left to right (rule L2 of the
// bidirectional algorithm: from the highest level down to the lowest odd one, every maximal
// sequence at that level or higher is reversed).
std::vector<size_t> VisualOrder(const std::vector<uint8_t>& runLevels);

}  // namespace card
