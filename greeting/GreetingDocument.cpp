#include "GreetingDocument.h"

#include "Rtf.h"
#include "core/FileRead.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QSaveFile>
#include <QTextCursor>
#include <QTextDocument>

namespace velmora {

QColor ColorOfValue(uint32_t value) {
    if ((value & 0xFF000000u) == 0xFF000000u) {
        // Only the text colours are ever asked for; everything else reads as window text.
        return QGuiApplication::palette().color(QPalette::WindowText);
    }
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

uint32_t ValueOfColor(const QColor& color) {
    return uint32_t(color.red()) | (uint32_t(color.green()) << 8) | (uint32_t(color.blue()) << 16);
}

QFont QFontOf(const GreetingFont& font) {
    QFont f(font.name);
    f.setPointSize(font.size > 0 ? font.size : 9);
    f.setBold(font.bold);
    f.setItalic(font.italic);
    f.setUnderline(font.underline);
    f.setStrikeOut(font.strikeOut);
    return f;
}

QTextCharFormat CharFormatOf(const GreetingFont& font) {
    QTextCharFormat f;
    f.setFontFamilies(QStringList{font.name});
    f.setFontPointSize(font.size > 0 ? font.size : 9);
    f.setFontWeight(font.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(font.italic);
    f.setFontUnderline(font.underline);
    f.setFontStrikeOut(font.strikeOut);
    if ((font.color & 0xFF000000u) == 0xFF000000u)
        f.clearForeground();
    else
        f.setForeground(ColorOfValue(font.color));
    return f;
}

void ApplyFontToDocument(QTextDocument* doc, const GreetingFont& font) {
    doc->setDefaultFont(QFontOf(font));
    QTextCursor c(doc);
    c.select(QTextCursor::Document);
    const QTextCharFormat f = CharFormatOf(font);
    // setCharFormat replaces, so properties such as a colour the font does not name go too.
    c.setCharFormat(f);
    c.setBlockCharFormat(f);
}

QString FontNameAtStart(const QTextDocument& doc) {
    QTextCursor c(const_cast<QTextDocument*>(&doc));
    c.movePosition(QTextCursor::Start);
    const QStringList families = c.charFormat().fontFamilies().toStringList();
    return families.isEmpty() ? doc.defaultFont().family() : families.first();
}

QString GreetingPlainText(const QTextDocument& doc) {
    QString text = doc.toPlainText();
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text;
}

void CopyGreeting(const QTextDocument& from, QTextDocument* to) {
    if (&from == to) return;
    ReadRtf(WriteRtf(from), to);
}

LiteralCopy LiteralCopyOnStepChange(int newIndex, int leftStepIndex) {
    if (newIndex == 4 && leftStepIndex == 3) return LiteralCopy::Step4ToStep5;
    if (newIndex == 3 && leftStepIndex == 4) return LiteralCopy::Step5ToStep4;
    return LiteralCopy::None;
}

bool LoadGreetingFile(const QString& path, QTextDocument* doc, QString* error) {
    doc->clear();
    // A pipe or device chosen in the dialog (say a FIFO named "x.rtf") is refused at once
    // instead of blocking the window.
    const FileReadResult r = ReadWholeFile(path, MaxGreetingFileSize);
    if (!r.ok()) {
        if (error)
            *error = r.status == ReadStatus::TooLarge ? QStringLiteral("The file is too large for a greeting.")
                                                      : ReadStatusText(r.status);
        return false;
    }
    LoadRichOrPlain(r.bytes, doc);
    return true;
}

bool SaveGreetingFile(const QString& path, const QTextDocument& doc, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(WriteRtf(doc)) < 0 || !file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace velmora
