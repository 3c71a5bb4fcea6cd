#include "GreetingDocument.h"

#include "Rtf.h"
#include "core/FileRead.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QSaveFile>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextBlock>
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

GreetingFont FontAtStart(const QTextDocument& doc, const GreetingFont& fallback) {
    QTextCursor c(const_cast<QTextDocument*>(&doc));
    c.movePosition(QTextCursor::Start);
    const QTextCharFormat f = c.charFormat();
    GreetingFont font = fallback;
    const QStringList families = f.fontFamilies().toStringList();
    if (!families.isEmpty() && !families.first().isEmpty()) font.name = families.first();
    if (f.hasProperty(QTextFormat::FontPointSize) && f.fontPointSize() > 0) font.size = qRound(f.fontPointSize());
    if (f.hasProperty(QTextFormat::FontWeight)) font.bold = f.fontWeight() > QFont::Medium;
    if (f.hasProperty(QTextFormat::FontItalic)) font.italic = f.fontItalic();
    if (f.hasProperty(QTextFormat::TextUnderlineStyle) || f.hasProperty(QTextFormat::FontUnderline))
        font.underline = f.fontUnderline();
    if (f.hasProperty(QTextFormat::FontStrikeOut)) font.strikeOut = f.fontStrikeOut();
    if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush)
        font.color = ValueOfColor(f.foreground().color());
    return font;
}

void CopyGreeting(const QTextDocument& from, QTextDocument* to) {
    if (&from == to) return;
    QTextDocument copy;
    ReadRtf(WriteRtf(from), &copy);
    // Replaced through a cursor rather than loaded afresh: a load would also wipe to's undo, and
    // with it the only way back to what it held.
    QTextCursor c(to);
    c.beginEditBlock();
    c.select(QTextCursor::Document);
    c.removeSelectedText();
    c.setBlockFormat(copy.begin().blockFormat());
    c.setBlockCharFormat(copy.begin().charFormat());
    c.insertFragment(QTextDocumentFragment(&copy));
    c.endEditBlock();
    // Text typed next would otherwise be merged into the copy's undo step, and one undo would
    // take back both.
    to->setModified(false);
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
    // Unbuffered, so that a write the disk cannot take fails here instead of in a late flush
    // whose failure the commit would not see.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(WriteRtf(doc)) < 0 || !file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace velmora
