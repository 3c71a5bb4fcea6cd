#pragma once
// The plain-text side files of the mail page: the body ("MailBody.dat") and the shared
// attachment list ("Attchmentlist.dat"), one line per line or entry, each ended by CR LF.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace velmora {

inline const QString MailBodyFileName = QStringLiteral("MailBody.dat");
// The name is spelled as the files of earlier installations are.
inline const QString AttachmentListFileName = QStringLiteral("Attchmentlist.dat");

// Lines of a text: a line ends at CR, LF or CR LF; a break at the very end adds no empty line;
// every other line, empty ones included, counts.
QStringList SplitTextLines(const QString& text);
// Every line followed by CR LF; no lines give an empty text.
QString JoinTextLines(const QStringList& lines);

// Reads a text file as lines. False when the file cannot be read or is refused (see
// ReadSmallFile); then lines stay untouched.
bool LoadTextLines(const QString& path, QStringList* lines);
// Replaces the file atomically with the lines, each ended by CR LF.
bool SaveTextLines(const QString& path, const QStringList& lines);

// The lines of an edit box's text ("\n" between paragraphs); an empty box has none.
QStringList EditorLines(const QString& plainText);
QString EditorText(const QStringList& lines);

}  // namespace velmora
