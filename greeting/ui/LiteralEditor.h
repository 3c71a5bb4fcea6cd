#pragma once
// The literal greeting's controls: the step-4 editor with its scrolling options and its Font,
// Import and Save buttons, and the step-5 copy of the editor with its placeholder buttons.

#include "greeting/GreetingDocument.h"
#include "ui/UpDown.h"

#include <QObject>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QToolButton;

namespace velmora {

class TfrmTextProperty;

class TLiteralGreeting : public QObject {
    Q_OBJECT
public:
    // Fills plLiteral (step 4) and plLiteral1 (step 5). fontDialog is the program's long-lived
    // font dialog and must outlive this object.
    TLiteralGreeting(QWidget* plLiteral, QWidget* plLiteral1, TfrmTextProperty* fontDialog, QObject* parent = nullptr);

    QTextEdit* richLiteral = nullptr;
    QCheckBox* cboxGreetingScrolling = nullptr;
    QLabel* lbGreetingSpeed = nullptr;
    QLineEdit* edGreetingSpeed = nullptr;
    TUpDown* udGreetingSpeed = nullptr;
    QPushButton* btnFont = nullptr;
    QPushButton* btnImport = nullptr;
    QPushButton* btnSave = nullptr;
    QTextEdit* richLiteral1 = nullptr;
    QPushButton* btnNameLiteral = nullptr;
    QPushButton* btnNNameLiteral = nullptr;
    QPushButton* btnEmailLiteral = nullptr;

    // What a card takes: the default character format, the plain text (CR LF between lines),
    // whether it scrolls and the speed as typed.
    GreetingFont DefaultFont() const { return defaultFont_; }
    void SetDefaultFont(const GreetingFont& font);
    QString GreetingText() const;
    bool Scrolling() const;
    QString SpeedText() const;

    // Brings the editors in line: the one edited last is copied into the other, whichever step
    // the user is on or came from, so that a copy never puts older or empty text over what was
    // typed last. The wizard calls it at every change of step, and the close before saving.
    void SyncEditors();
    void CopyStep4ToStep5();
    void CopyStep5ToStep4();

    // "Literal.dat": read into both editors at start, written from the step-4 editor at close.
    // The font of its start becomes the default font again, so a chosen font survives a
    // restart. A missing or refused file (too large, not a regular file) leaves the editors
    // empty, and a refused one is not overwritten: the save then returns false.
    void LoadLiteralFile(const QString& path);
    bool SaveLiteralFile(const QString& path) const;

    // The work behind Import and Save once a file is chosen; a failure shows a message naming
    // the file.
    bool ImportFile(const QString& path);
    bool SaveFile(const QString& path);
    // Font dialog ended with OK: the font becomes the default and the format of the whole text.
    void ApplyFont(const GreetingFont& font);
    // Puts the token on the clipboard, pastes it into the step-5 editor and copies the result
    // into the step-4 editor.
    void InsertPlaceholder(const QString& token);

signals:
    // The default font, the scrolling or the speed as typed has changed.
    void FormatChanged();

public slots:
    void btnFontClick();
    void btnImportClick();
    void btnSaveClick();
    void cboxGreetingScrollingClick();

private:
    QWidget* messageParent() const;

    void copyGreeting(QTextEdit* from, QTextEdit* to);

    TfrmTextProperty* fontDialog_;
    GreetingFont defaultFont_;
    // When each editor's greeting last changed, on one counter: 0 richLiteral, 1 richLiteral1.
    // A copy gives the copy the time of its source; the program's own changes count as none.
    quint64 clock_ = 0;
    quint64 changed_[2] = {0, 0};
    bool quiet_ = false;
};

}  // namespace velmora
