#pragma once
// Rich Text Format reader and writer over QTextDocument: fonts, sizes, bold, italic, underline,
// strike-out, colours, paragraphs with their alignment, tabs and line breaks, Unicode.

#include <QByteArray>
#include <QString>

class QTextDocument;

namespace velmora {

// True when the bytes start as a rich text document does ("{\rtf", after a UTF-8 byte-order
// mark or white space, if any).
bool LooksLikeRtf(const QByteArray& data);

// Replaces the content of doc by the RTF document in data. Returns false, leaving doc empty,
// when data is not RTF at all. Damaged or hostile input loads what can be read: unknown
// control words and destinations are skipped, truncated groups end at the end of data, nesting
// beyond a fixed depth is flattened, numbers are clamped.
bool ReadRtf(const QByteArray& data, QTextDocument* doc);

// The whole document as RTF. Properties a fragment does not set are written with the
// document's default font, so that reading the result back gives the same look.
QByteArray WriteRtf(const QTextDocument& doc);

// Loads rich text when data is RTF, and otherwise plain text: UTF-8 when it decodes as such,
// else Windows-1252; a line ends at CR, LF or CR LF, and a break at the very end adds no line.
void LoadRichOrPlain(const QByteArray& data, QTextDocument* doc);

// Decodes bytes of a Windows code page (1252 and Latin-1 built in, others through iconv when
// the system has them; unknown code pages decode as 1252).
QString DecodeCodePage(const QByteArray& bytes, int codePage);

}  // namespace velmora
