#include "ImportText.h"

#include <QStringDecoder>

namespace velmora {

QByteArray UnicodeBytes(const QByteArray& bytes, bool* transcoded) {
    if (transcoded) *transcoded = false;
    if (bytes.startsWith("\xEF\xBB\xBF")) return bytes.mid(3);
    const bool le = bytes.startsWith("\xFF\xFE");
    if (le || bytes.startsWith("\xFE\xFF")) {
        if (transcoded) *transcoded = true;
        QStringDecoder decoder(le ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE, QStringDecoder::Flag::Stateless);
        return QString(decoder.decode(QByteArrayView(bytes).sliced(2))).toUtf8();
    }
    return bytes;
}

QList<QByteArrayView> SplitPhysicalLines(QByteArrayView bytes) {
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') continue;
        lines.append(bytes.sliced(start, i - start));
        if (c == '\r' && i + 1 < n && bytes[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.append(bytes.sliced(start));
    return lines;
}

QString CleanImportedText(const QString& text) { return text.simplified(); }

}  // namespace velmora
