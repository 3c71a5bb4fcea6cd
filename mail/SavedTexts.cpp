#include "SavedTexts.h"

#include "core/Ini.h"

namespace velmora {

QStringList SplitTextLines(const QString& text) {
    QStringList lines;
    qsizetype pos = 0;
    const qsizetype n = text.size();
    while (pos < n) {
        qsizetype end = pos;
        while (end < n && text[end] != QLatin1Char('\r') && text[end] != QLatin1Char('\n')) ++end;
        lines.append(text.mid(pos, end - pos));
        pos = end;
        if (pos < n && text[pos] == QLatin1Char('\r')) ++pos;
        if (pos < n && text[pos] == QLatin1Char('\n')) ++pos;
    }
    return lines;
}

QString JoinTextLines(const QStringList& lines) {
    QString text;
    for (const QString& line : lines) {
        text += line;
        text += QLatin1String("\r\n");
    }
    return text;
}

bool LoadTextLines(const QString& path, QStringList* lines) {
    QByteArray bytes;
    if (!ReadSmallFile(path, &bytes)) return false;
    *lines = SplitTextLines(DecodeSystemText(bytes));
    return true;
}

bool SaveTextLines(const QString& path, const QStringList& lines) {
    return WriteFileAtomically(path, EncodeSystemText(JoinTextLines(lines)));
}

QStringList EditorLines(const QString& plainText) {
    if (plainText.isEmpty()) return {};
    return plainText.split(QLatin1Char('\n'));
}

QString EditorText(const QStringList& lines) { return lines.join(QLatin1Char('\n')); }

}  // namespace velmora
