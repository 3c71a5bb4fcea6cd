#pragma once
// The card the player shows: its own file's bytes (or a file named in test mode), the layout
// read from them with the maker's bounds-checked reader, and the greeting's text and options in
// the ranges the player can show.

#include "card/CardLayout.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace card {

using Bytes = std::span<const unsigned char>;
using velmora::CardBlock;
using velmora::CardLayout;
using velmora::CardLayoutError;

struct LoadedCard {
    std::vector<unsigned char> bytes;
    CardLayout layout;
    std::vector<std::string> greeting;  // lines of the greeting, UTF-8
    std::string faceName;
    std::string link;

    Bytes block(const CardBlock& b) const {
        if (!b.present || b.size <= 0) return {};
        return Bytes(bytes.data() + b.offset, size_t(b.size));
    }
    // Trailer values brought into the ranges the maker's controls allow.
    int autoShowSeconds() const;
    int blendLevel() const;
    int scrollSpeed() const;
    int fontPoints() const;
};

// Cards are below 2 GiB: their offsets are 32-bit.
constexpr int64_t MaxCardBytes = 0x7FFFFFFF;

// Reads a regular file whole (never a pipe or device), at most MaxCardBytes.
bool ReadFileBytes(const char* path, std::vector<unsigned char>* out, std::string* error);

// Parses bytes as a card. kind says whether they are no card at all or a damaged one.
bool LoadCard(std::vector<unsigned char> bytes, LoadedCard* card, std::string* error, CardLayoutError* kind);

// The window title for a card file: its name without folder and extension
// ("/tmp/Card Anna.exe" gives "Card Anna").
std::string CardTitleFromPath(const std::string& path);

// Card text arrives as UTF-8; bytes that are not UTF-8 (an older maker's code page) are taken
// as Latin-1 so that they still show. Returns code points.
std::u32string DecodeCardText(const std::string& text);

}  // namespace card
