#pragma once
// The literal greeting as a document: its default font, its plain text for the card, the copy
// between the step-4 and step-5 editors, and the saved "Literal.dat".

#include <QString>
#include <QtGlobal>
#include <cstdint>

class QColor;
class QFont;
class QTextCharFormat;
class QTextDocument;

namespace velmora {

inline const QString LiteralFileName = QStringLiteral("Literal.dat");
// Larger files are refused rather than read whole into memory.
constexpr qint64 MaxGreetingFileSize = 64ll * 1024 * 1024;

// A greeting font: what the card takes from the editor's default character format.
struct GreetingFont {
    QString name = QStringLiteral("Arial");
    int size = 9;  // points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    uint32_t color = 0xFF000008u;  // 0x00BBGGRR, or the window-text system colour

    bool operator==(const GreetingFont&) const = default;
};

// Colour values 0x00BBGGRR (top byte 0xFF: a system colour) and Qt colours.
QColor ColorOfValue(uint32_t value);
uint32_t ValueOfColor(const QColor& color);

QFont QFontOf(const GreetingFont& font);
// The character format a font gives; a system colour leaves the text colour to the editor.
QTextCharFormat CharFormatOf(const GreetingFont& font);
// Gives every character, and every paragraph mark, the font.
void ApplyFontToDocument(QTextDocument* doc, const GreetingFont& font);

// The family of the text at the start of the document (the insertion point after a load).
QString FontNameAtStart(const QTextDocument& doc);
// The whole font of the text at the start (of its paragraph mark when it is empty); what the
// start's format leaves unsaid comes from fallback. The font dialog gives the whole greeting one
// font, so after a restart this is the font that was chosen.
GreetingFont FontAtStart(const QTextDocument& doc, const GreetingFont& fallback);

// Plain text with every format dropped, lines separated by CR LF.
QString GreetingPlainText(const QTextDocument& doc);

// Replaces the content of to by that of from, formatting included (through rich text, as the
// two editors exchange it), as one step that to's undo takes back.
void CopyGreeting(const QTextDocument& from, QTextDocument* to);

// Reads a greeting file (rich text, or plain text when it is not RTF). False when it cannot be
// read; doc is then left empty.
bool LoadGreetingFile(const QString& path, QTextDocument* doc, QString* error = nullptr);
// Writes the document as rich text, atomically. False when it cannot be written; an existing
// file is then left as it was.
bool SaveGreetingFile(const QString& path, const QTextDocument& doc, QString* error = nullptr);

}  // namespace velmora
