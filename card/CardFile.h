#pragma once
// The card file: the player stub followed by five content blocks and a 38-byte trailer.
// The writer and the reader live side by side because the layout binds both.

#include "CardLayout.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace velmora {

struct CardFont {
    QString faceName;
    int size = 10;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    uint32_t color = 0;  // 0x00BBGGRR, or 0xFF0000nn for system colour nn
    bool operator==(const CardFont&) const = default;
};

struct CardInputs {
    QString coverPath;
    QString backgroundPath;
    QString musicPath;
    QString voicePath;
    QString stubPath;
    QString modulePath;
    QStringList greetingLines;
    CardFont font;
    QString linkText;
    bool includeMusic = false;
    bool includeVoice = false;
    CardOptions options;
    QString outputPath;
};

// 1 for a ".JPG" file (any letter case), else 2.
int CardPictureTypeOf(const QString& path);

// Assembles the card in memory; returns the bytes, or nothing when an input cannot be read
// or the card would not fit the 32-bit sizes of the format.
std::optional<QByteArray> AssembleCard(const CardInputs& in);

// The content of a card's input files, read once, so that a batch writes many cards from it.
struct CardInputBytes {
    QByteArray stub;
    QByteArray cover;
    QByteArray music;       // only when music is included
    QByteArray background;
    QByteArray voice;       // only when the voice greeting is included
    QByteArray module;      // only after a voice greeting that is not empty
};
// Reads the files the inputs name; nothing when one of them cannot be read, and error says which.
std::optional<CardInputBytes> ReadCardInputs(const CardInputs& in, QString* error = nullptr);
// The card from bytes already read; of the input paths only the cover's extension counts.
std::optional<QByteArray> AssembleCard(const CardInputs& in, const CardInputBytes& bytes);

// Writes a card. Failures are silent for the build commands (they go on as after success),
// but the result says whether a card was written. The card replaces the output file only once
// it is completely on disk, and it gets execute bits: a card is a program.
bool WriteCardFile(const CardInputs& in);
bool WriteCardFile(const CardInputs& in, const CardInputBytes& bytes);

struct CardInfo {
    int64_t stubSize = 0;
    int64_t trailerOffset = 0;
    CardBlock cover;
    int32_t coverType = 0;
    CardBlock music;
    CardBlock background;
    int32_t backgroundType = 0;
    CardBlock text;
    QStringList greetingLines;  // text lines without the face name and link
    QString faceName;
    QString linkText;
    CardBlock voice;
    CardBlock module;
    CardFont font;
    CardOptions options;
};

// Parses a whole card held in memory. Every size and offset is checked against the data, so a
// damaged or truncated card gives an error text instead of a read past its end.
std::optional<CardInfo> ParseCard(const char* data, int64_t size, QString* error);
std::optional<CardInfo> ParseCard(const QByteArray& bytes, QString* error);
std::optional<CardInfo> ReadCardFile(const QString& path, QString* error);

// The text block's lines: CR LF terminated, the last one too.
QStringList SplitCardText(const QByteArray& text);

}  // namespace velmora
