/*
 * Builds the literal greeting's two editors and their controls inside panels it is given, then
 * keeps the two editors' text in step through change stamps. Each editor's contentsChanged stamps
 * it from a shared counter unless quiet_ is set. SyncEditors, CopyStep4ToStep5 and
 * CopyStep5ToStep4 copy one document into the other under quiet_ and pass the source's stamp
 * along. The default font is held in defaultFont_; it is applied to the step-4 editor and reported
 * through FormatChanged. Loading, importing, saving and the font dialog all go through the step-4
 * editor, and the placeholder buttons work on the step-5 editor.
 */
#include "LiteralEditor.h"

#include "formTextProperty.h"

#include "core/Ini.h"
#include "core/Placeholders.h"
#include "greeting/Rtf.h"
#include "ui/PlaceholderPaste.h"
#include "ui/Platform.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Makes a push button with a fixed rectangle; the panels are laid out by absolute geometry, not by
// layouts.
QPushButton* button(QWidget* parent, const char* name, const char* caption, const char* hint, const QRect& r) {
    auto* b = new QPushButton(QLatin1String(caption), parent);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(QLatin1String(hint));
    b->setGeometry(r);
    return b;
}

// The vertical scroll bar is always shown, so the text width does not change when the text grows
// past the visible height.
QTextEdit* editor(QWidget* parent, const char* name, const QRect& r) {
    auto* e = new QTextEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(r);
    e->setFrameShape(QFrame::NoFrame);
    e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    e->setAcceptRichText(true);
    return e;
}

// Collapses any selection and scrolls the editor back to the top of the text.
void moveToStart(QTextEdit* e) {
    QTextCursor c = e->textCursor();
    c.movePosition(QTextCursor::Start);
    e->setTextCursor(c);
}

}  // namespace

TLiteralGreeting::TLiteralGreeting(QWidget* plLiteral, QWidget* plLiteral1, TfrmTextProperty* fontDialog, QObject* parent)
    : QObject(parent), fontDialog_(fontDialog) {
    // Step 4: the editor, its buttons on the right, the scrolling options below.
    const int w = plLiteral->width();
    // The editor leaves 72 px on the right: the 68 px button column plus a 4 px gap.
    richLiteral = editor(plLiteral, "richLiteral", QRect(0, 0, w - 72, 128));
    // The buttons stack 31 px apart (26 px high with a 5 px gap) at y 0, 31 and 62.
    btnFont = button(plLiteral, "btnFont", "Font", "Adjust greeting font", QRect(w - 68, 0, 68, 26));
    btnImport = button(plLiteral, "btnImport", "Import", "Import the saved leteral greeting", QRect(w - 68, 31, 68, 26));
    btnSave = button(plLiteral, "btnSave", "Save", "Save your literal greeting", QRect(w - 68, 62, 68, 26));

    cboxGreetingScrolling = new QCheckBox(QStringLiteral("Greetings scrolling on message box:"), plLiteral);
    cboxGreetingScrolling->setObjectName(QStringLiteral("cboxGreetingScrolling"));
    cboxGreetingScrolling->setGeometry(0, 132, w - 72, 22);
    lbGreetingSpeed = new QLabel(QStringLiteral("Scrolling speed(1-10)"), plLiteral);
    lbGreetingSpeed->setObjectName(QStringLiteral("lbGreetingSpeed"));
    lbGreetingSpeed->setGeometry(20, 157, 140, 22);
    edGreetingSpeed = new QLineEdit(plLiteral);
    edGreetingSpeed->setObjectName(QStringLiteral("edGreetingSpeed"));
    edGreetingSpeed->setGeometry(164, 157, 34, 22);
    udGreetingSpeed = new TUpDown(edGreetingSpeed, plLiteral);
    udGreetingSpeed->setObjectName(QStringLiteral("udGreetingSpeed"));
    udGreetingSpeed->setGeometry(198, 157, 16, 22);
    // The arrows of the up-down are stacked in a zero-margin column; two 16 by 11 buttons make 22
    // px, the height of the speed edit beside them.
    auto* arrows = new QVBoxLayout(udGreetingSpeed);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    for (auto* b : udGreetingSpeed->findChildren<QToolButton*>()) {
        b->setFixedSize(16, 11);
        arrows->addWidget(b);
    }
    // Speed runs from 1 to 10 and starts at 3; the edit's text, not this position, is what
    // SpeedText reports.
    udGreetingSpeed->SetRange(1, 10);
    udGreetingSpeed->SetPosition(3);

    // Step 5: the copy of the greeting with the placeholder buttons above it.
    const int w1 = plLiteral1->width();
    auto* lbLiteral = new QLabel(QStringLiteral("Literal:"), plLiteral1);
    lbLiteral->setObjectName(QStringLiteral("lbLiteral"));
    lbLiteral->setGeometry(0, 2, 60, 20);
    // The three placeholder buttons are right-aligned at w1-144, w1-96 and w1-44, each ending 2 px
    // before the next one.
    btnNameLiteral = button(plLiteral1, "btnNameLiteral", "Name", "Add and make name replaceable", QRect(w1 - 144, 0, 46, 22));
    btnNNameLiteral =
        button(plLiteral1, "btnNNameLiteral", "N.name", "Add and make nick name replaceable", QRect(w1 - 96, 0, 50, 22));
    btnEmailLiteral = button(plLiteral1, "btnEmailLiteral", "Email", "Add and make email replaceable", QRect(w1 - 44, 0, 44, 22));
    // The step-5 editor fills the panel below the 24 px row of label and buttons.
    richLiteral1 = editor(plLiteral1, "richLiteral1", QRect(0, 24, w1, plLiteral1->height() - 24));

    // The step-5 copy gets the stock font only once, here; later default-font changes go to the
    // step-4 editor alone.
    richLiteral1->document()->setDefaultFont(QFontOf(GreetingFont{}));
    SetDefaultFont(GreetingFont{});
    connect(richLiteral->document(), &QTextDocument::contentsChanged, this, [this] {
        // Only edits made while quiet_ is false advance the counter, so the larger stamp always
        // marks the editor the user touched last.
        if (!quiet_) changed_[0] = ++clock_;
    });
    connect(richLiteral1->document(), &QTextDocument::contentsChanged, this, [this] {
        if (!quiet_) changed_[1] = ++clock_;
    });

    connect(btnFont, &QPushButton::clicked, this, &TLiteralGreeting::btnFontClick);
    connect(btnImport, &QPushButton::clicked, this, &TLiteralGreeting::btnImportClick);
    connect(btnSave, &QPushButton::clicked, this, &TLiteralGreeting::btnSaveClick);
    connect(cboxGreetingScrolling, &QCheckBox::toggled, this, &TLiteralGreeting::cboxGreetingScrollingClick);
    // FormatChanged fires on the checkbox and on every keystroke in the speed edit, besides
    // default-font changes.
    connect(cboxGreetingScrolling, &QCheckBox::toggled, this, &TLiteralGreeting::FormatChanged);
    connect(edGreetingSpeed, &QLineEdit::textChanged, this, &TLiteralGreeting::FormatChanged);
    connect(btnNameLiteral, &QPushButton::clicked, this, [this] { InsertPlaceholder(NamePlaceholderToken); });
    connect(btnNNameLiteral, &QPushButton::clicked, this, [this] { InsertPlaceholder(NickNamePlaceholderToken); });
    connect(btnEmailLiteral, &QPushButton::clicked, this, [this] { InsertPlaceholder(EmailPlaceholderToken); });

    // The explicit call below sets the speed controls' enabled state even when setChecked emits no
    // toggled, because the box was already checked.
    cboxGreetingScrolling->setChecked(true);
    cboxGreetingScrollingClick();
}

void TLiteralGreeting::SetDefaultFont(const GreetingFont& font) {
    defaultFont_ = font;
    // Any contentsChanged raised by changing the default font happens while quiet_ is true, so it
    // gives no stamp; the rollback restores quiet_ when the scope ends.
    const QScopedValueRollback<bool> quiet(quiet_, true);
    richLiteral->document()->setDefaultFont(QFontOf(font));
    QPalette pal = richLiteral->palette();
    pal.setColor(QPalette::Text, ColorOfValue(font.color));
    richLiteral->setPalette(pal);
    emit FormatChanged();
}

QString TLiteralGreeting::GreetingText() const { return GreetingPlainText(*richLiteral->document()); }
bool TLiteralGreeting::Scrolling() const { return cboxGreetingScrolling->isChecked(); }
QString TLiteralGreeting::SpeedText() const { return edGreetingSpeed->text(); }

void TLiteralGreeting::SyncEditors() {
    // Equal stamps mean the editors already hold the same text, so nothing is copied. Example:
    // step 4 edited at stamp 5 and step 5 at stamp 3 copies step 4 into step 5.
    if (changed_[0] > changed_[1]) CopyStep4ToStep5();
    else if (changed_[1] > changed_[0]) CopyStep5ToStep4();
}

void TLiteralGreeting::copyGreeting(QTextEdit* from, QTextEdit* to) {
    {
        const QScopedValueRollback<bool> quiet(quiet_, true);
        CopyGreeting(*from->document(), to->document());
    }
    // The target takes the source's stamp, so after copying 5 into step 5 both stamps read 5 and
    // the next SyncEditors copies nothing back.
    changed_[to == richLiteral ? 0 : 1] = changed_[from == richLiteral ? 0 : 1];
}

void TLiteralGreeting::CopyStep4ToStep5() { copyGreeting(richLiteral, richLiteral1); }
void TLiteralGreeting::CopyStep5ToStep4() { copyGreeting(richLiteral1, richLiteral); }

void TLiteralGreeting::LoadLiteralFile(const QString& path) {
    QByteArray bytes;
    // An unreadable or refused file returns before touching the editors or the stamps.
    if (!ReadProfileFile(path, MaxGreetingFileSize, &bytes)) return;
    {
        const QScopedValueRollback<bool> quiet(quiet_, true);
        LoadRichOrPlain(bytes, richLiteral->document());
        LoadRichOrPlain(bytes, richLiteral1->document());
    }
    // Both stamps are reset to 0, so SyncEditors does nothing until the user edits one of the
    // editors.
    changed_[0] = changed_[1] = 0;
    // The font found at the start of the loaded text becomes the default; the current default font
    // is passed along with the document.
    SetDefaultFont(FontAtStart(*richLiteral->document(), defaultFont_));
}

bool TLiteralGreeting::SaveLiteralFile(const QString& path) const {
    // A file that was refused at start is the user's, not ours to replace with an empty greeting:
    // the writer leaves it alone.
    return WriteFileAtomically(path, WriteRtf(*richLiteral->document()));
}

bool TLiteralGreeting::ImportFile(const QString& path) {
    QString error;
    // The import writes only the step-4 editor, with quiet_ false, so the new text stamps it and
    // the next SyncEditors carries it into step 5.
    if (!LoadGreetingFile(path, richLiteral->document(), &error)) {
        ShowMessage(messageParent(), QStringLiteral("Cannot read the file %1.\n%2").arg(QDir::toNativeSeparators(path), error));
        return false;
    }
    GreetingFont font = defaultFont_;
    // Only the family name is taken from the imported text; size, style and colour keep the
    // current default.
    font.name = FontNameAtStart(*richLiteral->document());
    SetDefaultFont(font);
    moveToStart(richLiteral);
    return true;
}

bool TLiteralGreeting::SaveFile(const QString& path) {
    QString error;
    if (!SaveGreetingFile(path, *richLiteral->document(), &error)) {
        ShowMessage(messageParent(), QStringLiteral("Cannot write the file %1.\n%2").arg(QDir::toNativeSeparators(path), error));
        return false;
    }
    return true;
}

void TLiteralGreeting::ApplyFont(const GreetingFont& font) {
    SetDefaultFont(font);
    // The font is applied to every character and to the current char format, so existing text and
    // new typing both use it. This is not done under quiet_, so it stamps step 4.
    ApplyFontToDocument(richLiteral->document(), font);
    richLiteral->setCurrentCharFormat(CharFormatOf(font));
}

void TLiteralGreeting::btnFontClick() {
    if (!fontDialog_) return;
    fontDialog_->SetDialogFont(defaultFont_);
    // The whole text stays selected while the dialog is open; moveToStart removes that selection
    // afterwards, whether the user pressed OK or Cancel.
    richLiteral->selectAll();
    if (fontDialog_->exec() == QDialog::Accepted) ApplyFont(fontDialog_->ResultFont());
    moveToStart(richLiteral);
}

void TLiteralGreeting::btnImportClick() {
    QFileDialog dialog(messageParent());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Text file(*.txt)"), QStringLiteral("Rtf file(*.rtf)")});
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    // A cancelled dialog or an empty selection ends without a message.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    ImportFile(dialog.selectedFiles().first());
}

void TLiteralGreeting::btnSaveClick() {
    QFileDialog dialog(messageParent());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({QStringLiteral("Rich text file(*.rtf)")});
    dialog.setDefaultSuffix(QStringLiteral("rtf"));
    // The file name field starts out filled with the pattern.
    dialog.selectFile(QStringLiteral("*.rtf"));
    // Overwriting an existing file is what the user asked for; no question.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    SaveFile(dialog.selectedFiles().first());
}

void TLiteralGreeting::cboxGreetingScrollingClick() {
    const bool on = cboxGreetingScrolling->isChecked();
    lbGreetingSpeed->setEnabled(on);
    edGreetingSpeed->setEnabled(on);
    udGreetingSpeed->setEnabled(on);
}

void TLiteralGreeting::InsertPlaceholder(const QString& token) {
    // Copying straight after the paste makes step 4 match step 5 and take its stamp.
    PastePlaceholder(richLiteral1, token);
    CopyStep5ToStep4();
}

// Message boxes and file dialogs are parented to the top-level window that holds the step-4
// editor.
QWidget* TLiteralGreeting::messageParent() const { return richLiteral->window(); }

}  // namespace velmora
