// The literal greeting in the main window: "Literal.dat", the copy between the step-4 and
// step-5 editors, placeholders, import and save, the scrolling options and the font dialog.

#include "core/Definition.h"
#include "card/ui/BuildStep.h"
#include "app/Main.h"
#include "card/CardDraft.h"
#include "card/CardFile.h"
#include "mail/ui/ContactList.h"
#include "greeting/ui/LiteralEditor.h"
#include "greeting/Rtf.h"
#include "greeting/ui/formTextProperty.h"
#include "ModalChecks.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

using namespace velmora;

namespace {

struct Look {
    QString family;
    double size = 0;
    bool bold = false;
    QString color;
    bool operator==(const Look&) const = default;
};

// Selects the one character at position and reads its format, so position must name a character,
// at most the text length minus one. Family and size fall back to the document's default font when
// the format sets none. Bold falls back to false and colour to empty.
Look lookAt(QTextEdit* e, int position) {
    QTextCursor c(e->document());
    c.setPosition(position);
    c.setPosition(position + 1, QTextCursor::KeepAnchor);
    const QTextCharFormat f = c.charFormat();
    const QStringList fam = f.fontFamilies().toStringList();
    return Look{fam.isEmpty() ? e->document()->defaultFont().family() : fam.first(),
                f.hasProperty(QTextFormat::FontPointSize) ? f.fontPointSize() : e->document()->defaultFont().pointSizeF(),
                f.hasProperty(QTextFormat::FontWeight) ? f.fontWeight() >= QFont::Bold : false,
                f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color().name() : QString()};
}

// QVERIFY in a void helper returns only from this helper when the open fails. The failure is still
// recorded, but the calling test goes on with the file unwritten.
void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Answers the next modal message box, keeping its text.
QString* answerNextMessage() {
    // The caller owns the string and must keep it alive, since the timer lambda writes to it after
    // this function has returned; the tests hold it in a unique_ptr.
    auto* text = new QString;
    // A zero timeout runs once the event loop turns, which happens inside the message box's modal
    // loop. If no QMessageBox is the active modal widget then, nothing is recorded and the string
    // stays empty.
    QTimer::singleShot(0, [text] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            *text = box->text();
            box->accept();
        }
    });
    return text;
}

// Drives the text-property dialog as a user would: it selects the family, ticks bold, picks size
// 14 and then chooses red in the colour dialog.
void chooseSerifBold14Red(TfrmTextProperty* dlg) {
    dlg->FontList->setCurrentRow(dlg->FontList->Fonts().IndexOf("DejaVu Serif"));
    dlg->cboxBold->setChecked(true);
    const int i = dlg->comboFontSize->findText("14");
    dlg->comboFontSize->setCurrentIndex(i);
    // setCurrentIndex does not emit activated, a signal meant for user choices, so it is emitted
    // by hand to make the dialog take the size as if a user had picked it.
    emit dlg->comboFontSize->activated(i);
    // plColorClick runs the colour dialog modally and does not return until it closes, so the
    // answer must be queued before the call. Using CD as the context object drops the timer if
    // that dialog is destroyed first.
    QTimer::singleShot(0, dlg->CD, [dlg] {
        dlg->CD->setCurrentColor(QColor(255, 0, 0));
        dlg->CD->accept();
    });
    dlg->plColorClick();
}

}  // namespace

// Each test builds its own TfrmMain. cleanup removes what a test or a window close wrote, so every
// window starts without a saved greeting or settings.
class LiteralEditorTest : public QObject {
    Q_OBJECT
    QTemporaryDir appDir;
    QTemporaryDir tempDir;

    // The file the main window reads the literal greeting from at construction and writes it to at
    // close.
    QString literalPath() const { return AppFolder() + LiteralFileName; }

    // Sets all four ...Idle flags to true before close(), the state in which these tests close the
    // window; the greeting is saved at that close.
    static void closeNow(TfrmMain& w) {
        w.CoverBrowserIdle = w.BackgroundBrowserIdle = w.CoverViewerIdle = w.BackgroundViewerIdle = true;
        w.close();
    }

private slots:
    // Points the application and temporary folders at the two QTemporaryDirs once for the whole
    // run, so AppFolder() resolves inside appDir.
    void initTestCase() { InitFolders(appDir.path(), tempDir.path()); }
    void cleanup() {
        for (const char* name : {"Literal.dat", "Velmora.ini", "Contact.ini", "MailBody.dat", "Attchmentlist.dat"})
            QFile::remove(AppFolder() + name);
    }

    void literalFileIsReadIntoBothEditorsAndWrittenAtClose() {
        // The data has CRLF breaks and a final break. Because it is not rich text, the plain-text
        // fallback reads it.
        writeFile(literalPath(), "Hello %Name%\r\nsee you\r\n");  // not rich text: read as plain text
        {
            TfrmMain w;
            // In the editors, line breaks become "\n" and the final break adds no line.
            // GreetingText joins the lines with CRLF again and has no trailing break.
            QCOMPARE(w.Literal->richLiteral->toPlainText(), QString("Hello %Name%\nsee you"));
            QCOMPARE(w.Literal->richLiteral1->toPlainText(), QString("Hello %Name%\nsee you"));
            QCOMPARE(w.Literal->GreetingText(), QString("Hello %Name%\r\nsee you"));
            // A font is applied before the close so the file written at close carries formatting,
            // which the second window checks.
            w.Literal->ApplyFont(GreetingFont{"DejaVu Serif", 14, true});
            w.show();
            closeNow(w);
        }
        QFile saved(literalPath());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The file is saved as RTF even though it was read as plain text.
        QVERIFY(LooksLikeRtf(saved.readAll()));

        TfrmMain again;
        for (QTextEdit* e : {again.Literal->richLiteral, again.Literal->richLiteral1}) {
            QCOMPARE(e->toPlainText(), QString("Hello %Name%\nsee you"));
            // Both editors of the new window get the text and the font, as checked at character 0.
            QCOMPARE(lookAt(e, 0), (Look{"DejaVu Serif", 14, true}));
        }
    }

    void missingLiteralFileLeavesTheEditorsEmpty() {
        TfrmMain w;
        QVERIFY(w.Literal->richLiteral->document()->isEmpty());
        QVERIFY(w.Literal->richLiteral1->document()->isEmpty());
        // With no Literal.dat, the default font is the default-constructed GreetingFont.
        QCOMPARE(w.Literal->DefaultFont(), GreetingFont{});
    }

    void bothEditorsUndoACopyAndTheNewestGreetingIsSavedAtClose() {
        {
            TfrmMain w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QTextEdit* four = w.Literal->richLiteral;
            QTextEdit* five = w.Literal->richLiteral1;
            // Page index 3 is step 4 (richLiteral) and index 4 is step 5 (richLiteral1). Each
            // switch shown here copies the greeting into the editor of the page being shown.
            w.pcSteps->setCurrentIndex(3);
            QTest::keyClicks(four, "Hello");
            QCOMPARE(four->toPlainText(), QString("Hello"));
            w.pcSteps->setCurrentIndex(4);
            QCOMPARE(five->toPlainText(), QString("Hello"));
            // This inserts through the cursor with no key events; the switch back to step 4 still
            // carries the change over.
            five->textCursor().insertText(" there");
            w.pcSteps->setCurrentIndex(3);
            QCOMPARE(four->toPlainText(), QString("Hello there"));
            // Each editor takes back the copy it received, one step, with what it held before.
            QTest::keySequence(four, QKeySequence::Undo);
            QCOMPARE(four->toPlainText(), QString("Hello"));
            QTest::keySequence(five, QKeySequence::Undo);
            QCOMPARE(five->toPlainText(), QString("Hello"));
            QTest::keySequence(five, QKeySequence::Undo);
            QCOMPARE(five->toPlainText(), QString(""));
            // Redo reapplies the copy that the undo took back, giving "Hello there" again.
            QTest::keySequence(four, QKeySequence::Redo);
            QCOMPARE(four->toPlainText(), QString("Hello there"));

            // Typed on step 5 and closed there: that is the greeting the user wrote last.
            w.pcSteps->setCurrentIndex(4);
            // This sets the text on step 5 and then closes without switching steps; the second
            // window still shows "Goodbye", so the save takes the step-5 text.
            five->setPlainText("Goodbye");
            closeNow(w);
        }
        TfrmMain again;
        QCOMPARE(again.Literal->richLiteral->toPlainText(), QString("Goodbye"));
    }

    void theChosenFontSurvivesARestartInTheEditorTheDialogAndTheCard() {
        // Puts small files under both card stub names in the application folder before the card
        // build at the end of this test.
        writeFile(AppFolder() + CardStubFileName, "STUB");
        writeFile(AppFolder() + WindowsCardStubFileName, "MZ STUB");
        const GreetingFont chosen{"DejaVu Serif", 14, true, false, false, false, 0x0000FFu};
        {
            TfrmMain w;
            w.Literal->richLiteral->setPlainText("Dear %Name%");
            // WhileModal is set up before btnFont->click(), which opens frmTextProperty. The
            // lambda picks the font and presses OK while the dialog is up.
            WhileModal(w.frmTextProperty, [&] {
                chooseSerifBold14Red(w.frmTextProperty);
                w.frmTextProperty->btnOk->click();
            });
            w.Literal->btnFont->click();
            // The red picked in the colour dialog is stored in GreetingFont as 0x0000FF, with red
            // in the lowest byte. The editor shows the same colour as "#ff0000".
            QCOMPARE(w.Literal->DefaultFont(), chosen);
            w.show();
            closeNow(w);
        }
        TfrmMain w;
        TLiteralGreeting* g = w.Literal;
        // After a restart, the default font comes back from the saved Literal.dat alone, since
        // nothing in this window set it.
        QCOMPARE(g->DefaultFont(), chosen);
        QCOMPARE(lookAt(g->richLiteral, 0), (Look{"DejaVu Serif", 14, true, "#ff0000"}));
        WhileModal(w.frmTextProperty, [&] {
            // The dialog is handed the restored font as SavedFont. Cancel then leaves everything
            // as it was.
            QCOMPARE(w.frmTextProperty->SavedFont, chosen);
            w.frmTextProperty->btnCancel->click();
        });
        g->btnFont->click();

        // VELMORA_SOURCE_DIR must point at the source tree, or the picture path and the build
        // below do not find the image.
        const QString picture = qEnvironmentVariable("VELMORA_SOURCE_DIR") + "/tests/pictures/data/grey.jpg";
        w.Card->SetCoverRenderSource([picture] { return ViewerRenderJob{picture, nullptr}; });
        w.Card->SetGreetingRenderSource([picture] { return ViewerRenderJob{picture, nullptr}; });
        w.Card->PickCoverPicture(picture);
        w.Card->PickGreetingPicture(picture);
        // One selected contact named Ann is what makes the build write "Card Ann.exe" to the
        // application folder.
        w.contactList->AddContact({true, "Ann", "", "ann@x.org", "", ""});
        w.contactList->SelectRow(0);
        QSignalSpy finished(w.BuildStep, &TBuildStep::BuildFinished);
        w.BuildStep->btnBuildCard->click();
        // The build runs asynchronously, so the test waits up to 20 seconds for BuildFinished
        // before reading the card file.
        QVERIFY(finished.wait(20000));
        QString error;
        const auto card = ReadCardFile(AppFolder() + "Card Ann.exe", &error);
        QVERIFY2(card, qPrintable(error));
        // In the card, %Name% is replaced by the contact's name, and the face name, size, style
        // flags and colour are those of the font chosen before the restart.
        QCOMPARE(card->greetingLines, QStringList{"Dear Ann"});
        QCOMPARE(card->faceName, QString("DejaVu Serif"));
        QCOMPARE(card->font.size, 14);
        QVERIFY(card->font.bold && !card->font.italic && !card->font.underline && !card->font.strikeout);
        QCOMPARE(card->font.color, 0x0000FFu);
    }

    void placeholderButtonsPasteThroughTheClipboardAndReachStepFour() {
        TfrmMain w;
        QTextEdit* five = w.Literal->richLiteral1;
        five->setPlainText("Dear friend");
        QTextCursor c = five->textCursor();
        // This selects "friend", positions 5 to 11. The button replaces the selection with " %Nick
        // name% ", padded by one space on each side. That keeps the space after "Dear", which
        // leaves two spaces.
        c.setPosition(5);
        c.setPosition(11, QTextCursor::KeepAnchor);
        five->setTextCursor(c);
        w.Literal->btnNNameLiteral->click();
        QCOMPARE(five->toPlainText(), QString("Dear  %Nick name% "));
        // The placeholder goes in through the clipboard, so the clipboard still holds it
        // afterwards.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString(" %Nick name% "));
        // The paste reaches the step-4 editor at once, with no step switch.
        QCOMPARE(w.Literal->richLiteral->toPlainText(), five->toPlainText());

        // With no selection, each further click inserts at the cursor, which the previous paste
        // left at the end. The clipboard keeps only the last placeholder.
        w.Literal->btnNameLiteral->click();
        w.Literal->btnEmailLiteral->click();
        QCOMPARE(five->toPlainText(), QString("Dear  %Nick name%  %Name%  %Email% "));
        QCOMPARE(w.Literal->richLiteral->toPlainText(), five->toPlainText());
        QCOMPARE(QGuiApplication::clipboard()->text(), QString(" %Email% "));
    }

    void scrollingBoxEnablesTheSpeedControls() {
        TfrmMain w;
        TLiteralGreeting* g = w.Literal;
        // Scrolling starts out checked, with speed 6.
        QVERIFY(g->cboxGreetingScrolling->isChecked());
        QCOMPARE(g->SpeedText(), QString("6"));
        g->cboxGreetingScrolling->setChecked(false);
        QVERIFY(!g->lbGreetingSpeed->isEnabled() && !g->edGreetingSpeed->isEnabled() && !g->udGreetingSpeed->isEnabled());
        QVERIFY(!g->Scrolling());
        g->cboxGreetingScrolling->setChecked(true);
        QVERIFY(g->lbGreetingSpeed->isEnabled() && g->edGreetingSpeed->isEnabled() && g->udGreetingSpeed->isEnabled());

        // The arrows step from what is typed and stay within 1 to 10; typed text is not clamped.
        g->edGreetingSpeed->setText("9");
        g->udGreetingSpeed->Step(1);
        g->udGreetingSpeed->Step(1);
        QCOMPARE(g->SpeedText(), QString("10"));
        g->edGreetingSpeed->setText("25");
        QCOMPARE(g->SpeedText(), QString("25"));
        g->udGreetingSpeed->Step(-1);
        QCOMPARE(g->SpeedText(), QString("9"));
    }

    void importTakesTheFaceNameOnlyAndSaveReadsBackTheSame() {
        TfrmMain w;
        TLiteralGreeting* g = w.Literal;
        // The starting font differs from the imported file in size, weight, italic and colour, so
        // the test can see that only the name changes.
        const GreetingFont start{"DejaVu Sans Mono", 15, false, true, false, false, 0x0000FFu};
        g->SetDefaultFont(start);

        const QString rtf = appDir.filePath("times.rtf");
        // The file is Times New Roman, bold, at \fs40 (RTF sizes are in half points, so 20 pt).
        writeFile(rtf, "{\\rtf1\\ansi{\\fonttbl{\\f0\\froman Times New Roman;}}\\f0\\fs40\\b Bold Times\\par second\\par}");
        QVERIFY(g->ImportFile(rtf));
        QCOMPARE(g->richLiteral->toPlainText(), QString("Bold Times\nsecond"));
        GreetingFont expected = start;
        expected.name = "Times New Roman";
        // Import takes only the face name into the default font. The size, bold, italic and colour
        // of start stay.
        QCOMPARE(g->DefaultFont(), expected);

        const QString copy = appDir.filePath("copy.rtf");
        QVERIFY(g->SaveFile(copy));
        // Saving and then re-importing must give the same RTF bytes as before.
        const QByteArray before = WriteRtf(*g->richLiteral->document());
        g->richLiteral->clear();
        QVERIFY(g->ImportFile(copy));
        QCOMPARE(WriteRtf(*g->richLiteral->document()), before);

        const QString txt = appDir.filePath("plain.txt");
        writeFile(txt, "first line\r\n\r\nthird line\r\n");
        QVERIFY(g->ImportFile(txt));
        QCOMPARE(g->richLiteral->toPlainText(), QString("first line\n\nthird line"));
        // The plain-text import is shown in the default font, so its first character has the
        // imported face name.
        QCOMPARE(g->DefaultFont(), expected);  // unformatted text is in the default font
        QCOMPARE(lookAt(g->richLiteral, 0).family, QString("Times New Roman"));

        // The face is not installed here: the font dialog offers the family fontconfig draws it
        // with rather than the last one of its list.
        WhileModal(w.frmTextProperty, [&] {
            QCOMPARE(w.frmTextProperty->FontList->currentItem()->text(), QString("Liberation Serif"));
            w.frmTextProperty->btnCancel->click();
        });
        g->btnFont->click();
        // Cancel leaves the default font as the import set it.
        QCOMPARE(g->DefaultFont(), expected);
    }

    void failedImportAndSaveNameTheFile() {
        TfrmMain w;
        TLiteralGreeting* g = w.Literal;
        g->richLiteral->setPlainText("keep me");
        const QString badSave = appDir.filePath("no/such/folder/greeting.rtf");
        // The answer is queued before SaveFile, which shows its error box modally. The message
        // must name the path.
        std::unique_ptr<QString> message(answerNextMessage());
        QVERIFY(!g->SaveFile(badSave));
        QVERIFY(message->contains(badSave));
        // A failed save leaves the editor's text as it was.
        QCOMPARE(g->richLiteral->toPlainText(), QString("keep me"));

        const QString badImport = appDir.filePath("missing.txt");
        message.reset(answerNextMessage());
        QVERIFY(!g->ImportFile(badImport));
        QVERIFY(message->contains(badImport));
        // A failed import leaves the editor empty, not holding "keep me".
        QVERIFY(g->richLiteral->document()->isEmpty());
    }

    void fontDialogOkFormatsTheWholeTextAndLaterTyping() {
        TfrmMain w;
        TLiteralGreeting* g = w.Literal;
        g->richLiteral->setPlainText("Hello\nworld");
        WhileModal(w.frmTextProperty, [&] {
            // The dialog opens with the default GreetingFont, and the whole of "Hello\nworld" (5 +
            // 1 + 5 = 11 characters) is selected while it is up.
            QCOMPARE(w.frmTextProperty->SavedFont, GreetingFont{});  // handed the default format
            QCOMPARE(g->richLiteral->textCursor().selectedText().size(), 11);
            chooseSerifBold14Red(w.frmTextProperty);
            w.frmTextProperty->btnOk->click();
        });
        g->btnFont->click();
        // A failed QCOMPARE inside the lambda returns only from the lambda, so the test stops here
        // explicitly.
        if (QTest::currentTestFailed()) return;
        const GreetingFont chosen{"DejaVu Serif", 14, true, false, false, false, 0x0000FFu};
        QCOMPARE(g->DefaultFont(), chosen);
        const Look look{"DejaVu Serif", 14, true, "#ff0000"};
        // Positions 0 and 4 are in "Hello", and 6 and 10 are in "world", which covers both
        // paragraphs.
        for (int i : {0, 4, 6, 10}) QCOMPARE(lookAt(g->richLiteral, i), look);
        // After OK the selection is dropped and the cursor goes to position 0.
        QVERIFY(!g->richLiteral->textCursor().hasSelection());
        QCOMPARE(g->richLiteral->textCursor().position(), 0);

        QTextCursor end = g->richLiteral->textCursor();
        end.movePosition(QTextCursor::End);
        g->richLiteral->setTextCursor(end);
        QTest::keyClicks(g->richLiteral, "!");
        QCOMPARE(g->richLiteral->toPlainText(), QString("Hello\nworld!"));
        // Typing at the end continues in the chosen format; the "!" at position 11 has it.
        QCOMPARE(lookAt(g->richLiteral, 11), look);
    }

    void fontDialogCancelLeavesTheText() {
        TfrmMain w;
        TLiteralGreeting* g = w.Literal;
        g->richLiteral->setPlainText("unchanged");
        const QByteArray before = WriteRtf(*g->richLiteral->document());
        WhileModal(w.frmTextProperty, [&] {
            chooseSerifBold14Red(w.frmTextProperty);
            w.frmTextProperty->btnCancel->click();
        });
        g->btnFont->click();
        // Cancel leaves both the document bytes and the default font as they were, and drops the
        // selection the dialog made.
        QCOMPARE(WriteRtf(*g->richLiteral->document()), before);
        QCOMPARE(g->DefaultFont(), GreetingFont{});
        QVERIFY(!g->richLiteral->textCursor().hasSelection());
    }
};

// QTEST_MAIN creates the QApplication and runs every private slot, with init and cleanup around
// each.
QTEST_MAIN(LiteralEditorTest)
#include "test_literal_editor.moc"
