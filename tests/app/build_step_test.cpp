// Step 6 through the main window: its controls and rules, cards built on the worker and read back
// with the card reader, batches, the number fields, the output folder and the preview card.

#include "WizardSupport.h"
#include "../sound/MidiBuild.h"
#include "card/ui/BuildStep.h"
#include "app/Main.h"
#include "core/CommandLock.h"
#include "card/CardDraft.h"
#include "card/ui/PathSelect.h"
#include "card/PreviewSocket.h"
#include "core/Settings.h"
#include "greeting/ui/LiteralEditor.h"
#include "pictures/Render.h"
#include "mail/ui/ContactList.h"
#include "pictures/ui/Thumbnailer.h"
#include "pictures/ui/Viewer.h"
#include "ui/FolderTree.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTextEdit>
#include <QToolButton>
#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Reads the whole file, or gives an empty array when it cannot be opened. A missing file therefore
// compares equal to QByteArray(), which the preview test relies on when the voice is stopped
// before any preview card exists.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One note: a tune the card player plays.
QByteArray aTune() { return MidiHeader(0, 1, 96) + MidiTrackBuilder().note(0, 96, 0, 60).chunk(); }

// A window with a BMP cover (converted when built), a JPEG background, a greeting with a
// placeholder and two contacts, the first selected.
struct Window {
    // Each test gets its own main window. The window is destroyed with the Window, which for the
    // settings test is what writes the settings file.
    TfrmMain w;
    // Every path handed to RunCard, in order, so a test can tell whether a preview ran and which
    // file it would have run.
    QStringList ran;
    Window() {
        const QString cover = PictureData("bmp24.bmp"), back = PictureData("grey.jpg");
        // Both render sources point at the test pictures before they are picked, so the build
        // finds a job for each picture.
        w.Card->SetCoverRenderSource([cover] { return ViewerRenderJob{cover, nullptr}; });
        w.Card->SetGreetingRenderSource([back] { return ViewerRenderJob{back, nullptr}; });
        w.Card->PickCoverPicture(cover);
        w.Card->PickGreetingPicture(back);
        // The placeholder is filled per contact, so Ann's card reads "Dear Ann".
        w.Literal->richLiteral->setPlainText("Dear %Name%");
        // Ann is ticked and carries "last week" in the field that later tests read as DateSend. A
        // good build empties that field; a failed one leaves it as it is.
        w.contactList->AddContact({true, "Ann", "Annie", "ann@x.org", "", "last week"});
        // Bob is not ticked. A batch passes him by unless a test ticks every row first.
        w.contactList->AddContact({false, "Bob", "", "bob@x.org", "", ""});
        w.contactList->SelectRow(0);
        // Reports success without starting anything, so previews only leave their path in ran.
        w.BuildStep->RunCard = [this](const QString& card) {
            ran << card;
            return true;
        };
    }
    TBuildStep* step() { return w.BuildStep; }
    // The path of a contact's Windows card in the program folder; card("Ann") gives AppFolder() +
    // "Card Ann.exe".
    QString card(const QString& name) { return AppFolder() + "Card " + name + ".exe"; }
    // Presses a build button and waits for the worker's last report.
    void press(QPushButton* button) {
        // The spy exists before the click, so a report made while the click is handled is still
        // caught.
        QSignalSpy finished(step(), &TBuildStep::BuildFinished);
        QTest::mouseClick(button, Qt::LeftButton);
        // Waits only when the click left the step busy. A command that ended within the click has
        // already reported, and waiting for a second report would time out after 20 s.
        if (step()->Busy()) QVERIFY(finished.wait(20000));
    }
};

}  // namespace

class BuildStepTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ProgramFolders> folders;
    // Recreated with the folders, so texts holds only the boxes of the current test.
    std::unique_ptr<MessageCatcher> messages;
    // Lives for the whole run and holds the socket folder set in initTestCase.
    QTemporaryDir runtime;

private slots:
    void initTestCase() {
        // Our own socket folder, so that no card running on this machine takes part.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    }
    void init() {
        // ProgramFolders points the program at new temporary folders and writes both player stubs
        // and the voice module there.
        folders = std::make_unique<ProgramFolders>();
        messages = std::make_unique<MessageCatcher>();
    }
    void cleanup() {
        messages.reset();
        folders.reset();
    }

    // The step's widgets, their texts and their defaults on a first run, and how each option
    // enables the controls that belong to it.
    void controlsStartAsTheyShouldAndFollowTheirRules() {
        Window win;
        TBuildStep* s = win.step();
        // QVERIFY2 names the widget whose object name was not found.
        for (const char* name : {"edOutputPath", "btnSelectPath", "btnFolder", "cboxLinkURL", "edLinkURL", "cboxIncludeAudio",
                                 "cboxIncludeMusic", "rbManualShow", "rbAutoShow", "edAutoShowTime", "udAutoShowTime",
                                 "cboxLock", "cboxAlphaBlend", "edAlphaBlend", "udAlphaBlend", "btnBuildCard",
                                 "btnBuildCardBatch", "btnPreviewCard", "btnCancelPreview", "cboxWebCard"})
            QVERIFY2(win.w.findChild<QWidget*>(name), name);
        QVERIFY(s->edOutputPath->isReadOnly());
        QCOMPARE(s->edOutputPath->text(), AppFolder());
        QCOMPARE(s->edLinkURL->text(), HomePageURL);
        QCOMPARE(s->btnSelectPath->toolTip(), QString("Select saving folder"));
        QCOMPARE(s->btnBuildCard->text(), QString("Build a card"));
        QCOMPARE(s->btnBuildCardBatch->toolTip(), QString("Build cards for many receivers"));
        QCOMPARE(s->gbCardOptions->title(), QString(" Card options "));
        QVERIFY(s->rbManualShow->isChecked() && s->cboxLinkURL->isChecked());
        QVERIFY(!s->cboxLock->isChecked() && !s->cboxAlphaBlend->isChecked());
        // A first run: the settings file's defaults.
        QCOMPARE(s->edAutoShowTime->text(), QString("6"));
        QCOMPARE(s->edAlphaBlend->text(), QString("230"));

        // Each option enables what belongs to it.
        QVERIFY(!s->edAutoShowTime->isEnabled() && !s->udAutoShowTime->isEnabled() && !s->lbSec->isEnabled());
        s->rbAutoShow->setChecked(true);
        QVERIFY(s->edAutoShowTime->isEnabled() && s->udAutoShowTime->isEnabled() && s->lbSec->isEnabled());
        s->rbManualShow->setChecked(true);
        QVERIFY(!s->edAutoShowTime->isEnabled());
        QVERIFY(!s->edAlphaBlend->isEnabled());
        s->cboxAlphaBlend->setChecked(true);
        QVERIFY(s->edAlphaBlend->isEnabled() && s->udAlphaBlend->isEnabled());
        s->cboxLinkURL->setChecked(false);
        QVERIFY(!s->edLinkURL->isEnabled());
        // The arrows clamp to 255, and the edit shows the clamped value rather than 999.
        s->udAlphaBlend->SetPosition(999);
        QCOMPARE(s->edAlphaBlend->text(), QString("255"));

        // The include boxes follow the music and the voice greeting, ticked or not.
        QVERIFY(s->cboxIncludeMusic->isChecked() && !s->cboxIncludeMusic->isEnabled());
        QVERIFY(s->cboxIncludeAudio->isChecked() && !s->cboxIncludeAudio->isEnabled());
        win.w.Card->SetMusicFile("/music/tune.mid");
        // A music file enables only the music box.
        QVERIFY(s->cboxIncludeMusic->isEnabled() && !s->cboxIncludeAudio->isEnabled());
        win.w.Card->SetVoiceGreetingFile("/tmp/v.mp3");
        win.w.Card->SetMusicFile({});
        // Swapping the music for a voice greeting swaps which box is enabled.
        QVERIFY(!s->cboxIncludeMusic->isEnabled() && s->cboxIncludeAudio->isEnabled());
    }

    // The settings file fills the step when the window is made, and the step's values are written
    // back when the window closes.
    void settingsFillTheStepAndComeBack() {
        // CRLF lines as the settings file has them. The out-of-range BlendLevel, the blank LinkURL
        // and the missing IncludeAudio each test what loading does with such values.
        ProgramFolders::put(AppFolder() + "Velmora.ini",
                            "[Common]\r\nManualShow=0\r\nAutoShowTime=12\r\nLock=1\r\nAlphaBlend=1\r\n"
                            "BlendLevel=999\r\nLinkToURL=0\r\nIncludeMusic=0\r\nOutputPath=/cards/\r\nLinkURL=  \r\n"
                            "WebCard=1\r\n");
        {
            Window win;
            TBuildStep* s = win.step();
            QVERIFY(s->rbAutoShow->isChecked() && s->edAutoShowTime->isEnabled());
            QCOMPARE(s->edAutoShowTime->text(), QString("12"));
            QVERIFY(s->cboxLock->isChecked() && s->cboxAlphaBlend->isChecked() && s->edAlphaBlend->isEnabled());
            // 999 from the file is shown clamped to 255.
            QCOMPARE(s->edAlphaBlend->text(), QString("255"));
            QVERIFY(!s->cboxLinkURL->isChecked() && !s->edLinkURL->isEnabled());
            // A blank LinkURL falls back to the home page.
            QCOMPARE(s->edLinkURL->text(), HomePageURL);
            // IncludeAudio is absent from the file, so it keeps its default and stays ticked.
            QVERIFY(!s->cboxIncludeMusic->isChecked() && s->cboxIncludeAudio->isChecked());
            QCOMPARE(s->edOutputPath->text(), QString("/cards/"));
            QVERIFY(s->cboxWebCard->isChecked());

            s->rbManualShow->setChecked(true);
            s->cboxWebCard->setChecked(false);
            s->edAutoShowTime->setText("40");  // typed: the arrows' position is stale
            s->edAlphaBlend->clear();          // no number: the arrows' position is kept
            // Replaces the /cards/ folder from the file, which need not exist on the test machine.
            s->TakeOutputFolder(AppFolder());
            QSignalSpy saved(&win.w, &TfrmMain::SideFilesSaved);
            // The window is shown before it is closed, so the close runs the window's own saving.
            win.w.show();
            win.w.close();
            // QTRY_COMPARE lets the save be reported after close() returns.
            QTRY_COMPARE(saved.count(), 1);
        }
        const SettingsValues v = LoadSettingsFile(AppFolder() + "Velmora.ini");
        QVERIFY(v.ManualShow && v.Lock && v.AlphaBlend && !v.LinkToURL && !v.IncludeMusic && v.IncludeAudio && !v.WebCard);
        // The typed 40 wins over the arrows' stale position.
        QCOMPARE(v.AutoShowTime, 40);
        // The cleared edit saves the arrows' position, which is the 255 loaded above.
        QCOMPARE(v.BlendLevel, 255);
        // The folder given by TakeOutputFolder, not the one from the file.
        QCOMPARE(v.OutputPath, AppFolder());
        QCOMPARE(v.LinkURL, HomePageURL);
    }

    // One card built through the window, then every option, picture, tune and greeting line
    // checked in the card reader's view of the file.
    void buildACardThroughTheWindowAndReadItBack() {
        Window win;
        TBuildStep* s = win.step();
        ProgramFolders::put(AppFolder() + "tune.mid", aTune());
        ProgramFolders::put(AppFolder() + "voice.mp3", "VOICE");
        win.w.Card->SetMusicFile(AppFolder() + "tune.mid");
        win.w.Card->SetVoiceGreetingFile(AppFolder() + "voice.mp3");
        s->cboxIncludeAudio->setChecked(false);  // ticked boxes only
        s->cboxWebCard->setChecked(false);       // the tune is no real one: no web card of it
        s->rbAutoShow->setChecked(true);
        s->edAutoShowTime->setText("7");
        s->cboxLock->setChecked(true);
        s->cboxAlphaBlend->setChecked(true);
        s->edAlphaBlend->setText("200");
        s->edLinkURL->setText("https://cards.example.org/");
        win.w.Literal->edGreetingSpeed->setText("4");
        win.w.Literal->cboxGreetingScrolling->setChecked(false);
        // Face name, size, three style flags, a fourth flag and a colour. The card reader later
        // confirms the size, bold, underline, italic off and the colour.
        win.w.Literal->SetDefaultFont({"DejaVu Serif", 15, true, false, true, false, 0x000080u});
        // Starts away from step 6, so the test can show that a finished build moves the window
        // there (index 5).
        win.w.pcSteps->setCurrentIndex(1);

        QSignalSpy finished(s, &TBuildStep::BuildFinished);
        QTest::mouseClick(s->btnBuildCard, Qt::LeftButton);
        // The window stays live; the commands are locked until the worker's last report.
        QVERIFY(!win.w.Lock->CommandsEnabled() && !win.w.contactList->btnNew->isEnabled());
        // The batch button is locked too, so a second build cannot start while the first runs.
        QVERIFY(!s->btnBuildCardBatch->isEnabled());
        QVERIFY(finished.wait(20000));
        // All locks are released by the time of the last report.
        QVERIFY(win.w.Lock->CommandsEnabled() && win.w.contactList->btnNew->isEnabled() && s->btnBuildCard->isEnabled());
        QCOMPARE(win.w.pcSteps->currentIndex(), 5);
        // Done is said beside the buttons, not in a box to dismiss.
        QVERIFY(messages->texts.isEmpty());
        QVERIFY(!s->lbBuildProgress->isHidden());
        // Counts cards and shows the folder with native separators.
        QCOMPARE(s->lbBuildProgress->toolTip(), "1 card built in " + QDir::toNativeSeparators(AppFolder()));

        QString error;
        const auto info = ReadCardFile(win.card("Ann"), &error);
        QVERIFY2(info, qPrintable(error));
        // Both stubs written by ProgramFolders are four bytes long, so the stub takes exactly four
        // bytes at the start of the card.
        QCOMPARE(info->stubSize, qint64(4));
        QCOMPARE(info->coverType, PictureTypeJpeg);
        // The BMP cover was converted: its block starts with the two bytes every JPEG file starts
        // with.
        QCOMPARE(bytesOf(win.card("Ann")).mid(info->cover.offset, 2), QByteArray("\xFF\xD8"));
        // The JPEG background is carried as it is, so its block has the source file's size.
        QCOMPARE(info->background.size, QFileInfo(PictureData("grey.jpg")).size());
        QVERIFY(info->music.present);
        // The tune is embedded byte for byte.
        QCOMPARE(info->music.size, qint64(aTune().size()));
        // No voice block, because its include box was unticked above.
        QVERIFY(!info->voice.present);
        QCOMPARE(info->greetingLines, QStringList{"Dear Ann"});
        QCOMPARE(info->faceName, QString("DejaVu Serif"));
        QCOMPARE(info->linkText, QString("https://cards.example.org/"));
        const CardOptions& o = info->options;
        // The card options mirror the controls set above, and the greeting's own options come from
        // the literal editor.
        QVERIFY(!o.ManualShow && o.Lock && o.LinkToURL && o.AlphaBlend && !o.GreetingScrolling);
        QCOMPARE(o.AutoShowTime, 7);
        QCOMPARE(o.BlendLevel, 200);
        QCOMPARE(o.GreetingSpeed, 4);
        QCOMPARE(info->font.size, 15);
        QVERIFY(info->font.bold && info->font.underline && !info->font.italic);
        QCOMPARE(info->font.color, 0x000080u);

        // Only the selected row was built. Ann gets a build time and loses her sent date; Bob gets
        // neither a card nor a mark.
        const Contact ann = win.w.contactList->ContactAt(0);
        QVERIFY(!ann.BuildTime.isEmpty());
        QVERIFY(ann.DateSend.isEmpty());
        QVERIFY(win.w.contactList->ContactAt(1).BuildTime.isEmpty());
        QVERIFY(!QFile::exists(win.card("Bob")));
    }

    // Pictures picked by clicking thumbnails in both browsers, as a user does. Both are converted
    // to JPEG, and the card keeps their sizes.
    void aCardFromPicturesPickedInTheBrowsers() {
        // The program's own picture folders: a BMP cover (converted) and a GIF background
        // (converted too), picked by clicking their thumbnails as a user does.
        QDir().mkpath(AppFolder() + CoverFolderName);
        QDir().mkpath(AppFolder() + GreetingFolderName);
        // Copied under new names into the folders the browsers list.
        QVERIFY(QFile::copy(PictureData("bmp24.bmp"), AppFolder() + CoverFolderName + "cover.bmp"));
        QVERIFY(QFile::copy(PictureData("gif100.gif"), AppFolder() + GreetingFolderName + "back.gif"));
        TfrmMain w;
        w.BuildStep->RunCard = [](const QString&) { return true; };
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Waits until both browsers have finished, so the thumbnails are in place before the
        // clicks.
        QTRY_VERIFY(!w.CoverBrowser->IsRunning() && !w.GreetingBrowser->IsRunning());
        // The centre of the first thumbnail cell, counted from the cell spacing and size.
        const QPoint firstCell(CellSpacing + CellWidth / 2, CellSpacing + CellHeight / 2);
        // Made before the click so the viewer's stop cannot be missed.
        QSignalSpy coverShown(w.CoverViewer, &TViewer::OnStopped);
        QTest::mouseClick(w.CoverBrowser->Surface(), Qt::LeftButton, {}, firstCell);
        QVERIFY(coverShown.wait(5000));
        // The greeting browser's step, where its thumbnail can be clicked.
        w.pcSteps->setCurrentIndex(2);
        QSignalSpy backShown(w.GreetingViewer, &TViewer::OnStopped);
        QTest::mouseClick(w.GreetingBrowser->Surface(), Qt::LeftButton, {}, firstCell);
        QVERIFY(backShown.wait(5000));

        w.pcSteps->setCurrentIndex(3);
        // The upper-case %NAME% is filled as well: the greeting reads "Happy birthday, Ann!".
        w.Literal->richLiteral->setPlainText("Happy birthday, %NAME%!");
        w.contactList->AddContact({true, "Ann", "Annie", "ann@x.org", "", ""});
        w.contactList->SelectRow(0);
        w.pcSteps->setCurrentIndex(5);
        QSignalSpy finished(w.BuildStep, &TBuildStep::BuildFinished);
        QTest::mouseClick(w.BuildStep->btnBuildCard, Qt::LeftButton);
        QVERIFY(finished.wait(20000));
        QVERIFY(messages->texts.isEmpty());

        QString error;
        const auto info = ReadCardFile(AppFolder() + "Card Ann.exe", &error);
        QVERIFY2(info, qPrintable(error));
        QCOMPARE(info->coverType, PictureTypeJpeg);
        QCOMPARE(info->backgroundType, PictureTypeJpeg);
        const QByteArray card = bytesOf(AppFolder() + "Card Ann.exe");
        QCOMPARE(card.mid(info->cover.offset, 2), QByteArray("\xFF\xD8"));
        QCOMPARE(card.mid(info->background.offset, 2), QByteArray("\xFF\xD8"));
        // The converted pictures show the picked ones at their own size.
        for (const auto& [block, size] : {std::pair{info->cover, QSize(37, 23)}, std::pair{info->background, QSize(100, 80)}}) {
            ProgramFolders::put(TempFolder() + "check.jpg", card.mid(block.offset, block.size));
            PictureBitmap b;
            QVERIFY(RenderPreview(TempFolder() + "check.jpg", b, nullptr, White, 0, 0, true).ok);
            QCOMPARE(QSize(b.width, b.height), size);
        }
        QVERIFY(!info->music.present && !info->voice.present);
        QCOMPARE(info->greetingLines, QStringList{"Happy birthday, Ann!"});
        // The link was never changed, so it is the home page, and the greeting speed is its
        // default of 6.
        QCOMPARE(info->linkText, HomePageURL);
        QVERIFY(info->options.ManualShow && info->options.LinkToURL);
        QCOMPARE(info->options.GreetingSpeed, 6);
        QVERIFY(!w.contactList->ContactAt(0).BuildTime.isEmpty());
    }

    // A batch builds every ticked contact in list order; a later contact with the same name
    // replaces the earlier card. An unsafe name is refused and reported, and the rest still count.
    void batchBuildsTheTickedContactsInOrder() {
        Window win;
        // Each card shows its contact's address, which tells the two Anns' cards apart.
        win.w.Literal->richLiteral->setPlainText("%Email%");
        win.w.contactList->AddContact({true, "Ann", "", "second@x.org", "", ""});
        // A name with slashes and "..": if it were used as a file name, its card would land two
        // folders up.
        win.w.contactList->AddContact({true, "x/../../y", "", "y@x.org", "", ""});
        win.w.contactList->SelectRow(1);  // the check wants a selected row; the batch builds the ticked ones
        // Rows: 0 Ann (ticked), 1 Bob (not ticked), 2 the second Ann, 3 the unsafe name.
        win.press(win.step()->btnBuildCardBatch);
        // The second "Ann" replaced the first; "Bob" is not ticked; the unsafe name got no card
        // anywhere, is not marked built, and the build says so and why.
        const auto info = ReadCardFile(win.card("Ann"), nullptr);
        QVERIFY(info);
        // The second Ann's address is in the file, so her card was written last.
        QCOMPARE(info->greetingLines, QStringList{"second@x.org"});
        QCOMPARE(QDir(AppFolder()).entryList({"*.exe"}, QDir::Files), QStringList{"Card Ann.exe"});
        // The folder above the program folder holds no card of the unsafe name.
        QVERIFY(QDir(folders->app.path() + "/..").entryList({"*y.exe"}).isEmpty());
        // Both Anns are marked built, although one file holds only the second.
        for (int row : {0, 2}) QVERIFY2(!win.w.contactList->ContactAt(row).BuildTime.isEmpty(), qPrintable(QString::number(row)));
        for (int row : {1, 3}) QVERIFY2(win.w.contactList->ContactAt(row).BuildTime.isEmpty(), qPrintable(QString::number(row)));
        // QTRY_COMPARE because the catcher answers boxes on a 20 ms timer.
        QTRY_COMPARE(messages->texts.size(), 1);
        QVERIFY2(messages->texts[0].contains("x/../../y: the name holds \"/\", which a file name cannot"), qPrintable(messages->texts[0]));
        QVERIFY(messages->texts[0].contains("not marked as built"));
        QVERIFY(!messages->texts[0].contains("Ann"));
        // "2 cards": each built contact counts, even though the two Anns share one file.
        QCOMPARE(win.step()->lbBuildProgress->toolTip(), "2 cards built in " + QDir::toNativeSeparators(AppFolder()));
        QCOMPARE(win.w.pcSteps->currentIndex(), 5);
        // One converted cover served every card of the batch.
        QCOMPARE(QDir(TempFolder()).entryList({"Cover*.jpg"}).size(), 1);
    }

    // Web cards are written beside the program cards only while the box is ticked. Those left from
    // an earlier build go when a build is made without them.
    void webCardsStandBesideTheBuiltCardsOnlyWhenAskedFor() {
        Window win;
        TBuildStep* s = win.step();
        QCOMPARE(s->cboxWebCard->text(), QString("Also make a web card (.html)"));
        QVERIFY(s->cboxWebCard->isChecked());  // ticked at first run
        s->cboxWebCard->setChecked(false);
        // An unticked box leaves only the program card.
        win.press(s->btnBuildCard);
        QVERIFY(ReadCardFile(win.card("Ann"), nullptr));
        QVERIFY(QDir(AppFolder()).entryList({"*.html"}).isEmpty());

        s->cboxWebCard->setChecked(true);
        win.w.contactList->AddContact({true, "x/../../y", "", "y@x.org", "", ""});
        // Ticks every row, but the single-card button still builds only the selected row, Ann.
        win.w.contactList->btnSelectAllClick();
        win.press(s->btnBuildCard);
        QCOMPARE(QDir(AppFolder()).entryList({"*.html"}), QStringList{"Card Ann.html"});
        // The batch covers Ann, Bob and the unsafe name, now all ticked.
        win.press(s->btnBuildCardBatch);
        QTRY_COMPARE(messages->texts.size(), 1);  // the unsafe name
        QVERIFY(messages->texts[0].contains("x/../../y"));
        // Each web card beside its program card, with the greeting made for its contact; the
        // name that gets no card gets no web card, here or anywhere.
        QCOMPARE(QDir(AppFolder()).entryList({"*.html"}, QDir::Files, QDir::Name), (QStringList{"Card Ann.html", "Card Bob.html"}));
        QVERIFY(QDir(folders->app.path() + "/..").entryList({"*y.html"}).isEmpty());
        // Each page starts with an HTML doctype and carries its contact's greeting, with the
        // placeholder filled.
        for (const QString name : {"Ann", "Bob"}) {
            QString error;
            QVERIFY2(ReadCardFile(win.card(name), &error), qPrintable(error));
            const QByteArray html = bytesOf(AppFolder() + "Card " + name + ".html");
            QVERIFY(html.startsWith("<!DOCTYPE html>"));
            QVERIFY2(html.contains("Dear " + name.toUtf8()), qPrintable(name));
            QVERIFY(!html.contains("%Name%"));
        }
        for (int row : {0, 1}) QVERIFY(!win.w.contactList->ContactAt(row).BuildTime.isEmpty());
        // The unsafe name stays unmarked.
        QVERIFY(win.w.contactList->ContactAt(2).BuildTime.isEmpty());

        // The preview stays the program card.
        win.press(s->btnPreviewCard);
        // The preview ran once and made no web card in the temporary folder.
        QCOMPARE(win.ran.size(), 1);
        QVERIFY(QDir(TempFolder()).entryList({"*.html"}).isEmpty());

        // Built again without web cards: the old ones go, so that no stale page is mailed.
        s->cboxWebCard->setChecked(false);
        // Bob alone is rebuilt, so his web card goes and Ann's stays until she is built without
        // one.
        win.w.contactList->SelectRow(1);
        win.press(s->btnBuildCard);
        QCOMPARE(QDir(AppFolder()).entryList({"*.html"}), QStringList{"Card Ann.html"});
        win.press(s->btnBuildCardBatch);
        // A batch over every row removes the remaining web card.
        QVERIFY(QDir(AppFolder()).entryList({"*.html"}).isEmpty());
        // The program cards themselves stay.
        QVERIFY(ReadCardFile(win.card("Ann"), nullptr) && ReadCardFile(win.card("Bob"), nullptr));
    }

    // A picture that is not a picture, or a tune too large to embed, stops every command. Each of
    // the three buttons names the file in one box, builds nothing and marks nobody.
    void aDamagedPictureOrTuneBuildsNothingAndIsNamed() {
        const QString notAPicture = AppFolder() + "x.jpg";
        ProgramFolders::put(notAPicture, "this is a text file, not a picture");
        const QString tooLarge = AppFolder() + "long.mid";
        // The valid tune followed by 8 MiB of zero bytes, which the build refuses as too large.
        ProgramFolders::put(tooLarge, aTune() + QByteArray(8 * 1024 * 1024, '\0'));
        struct Case {
            const char* what;
            bool cover;       // the damaged file is the cover (else the background)
            bool music;       // the music is too large instead
            const char* told;
        } cases[] = {
            {"cover", true, false, "The cover picture "},
            {"background", false, false, "The greeting picture "},
            {"music", false, true, "The music "},
        };
        // A fresh window per case, so only one file is damaged at a time.
        for (const Case& c : cases) {
            Window win;
            if (c.music) {
                win.w.Card->SetMusicFile(tooLarge);
            } else if (c.cover) {
                win.w.Card->SetCoverRenderSource([notAPicture] { return ViewerRenderJob{notAPicture, nullptr}; });
                win.w.Card->PickCoverPicture(notAPicture);
            } else {
                win.w.Card->SetGreetingRenderSource([notAPicture] { return ViewerRenderJob{notAPicture, nullptr}; });
                win.w.Card->PickGreetingPicture(notAPicture);
            }
            // The web card box and all rows are ticked, so the batch has two contacts it could
            // build.
            win.step()->cboxWebCard->setChecked(true);
            win.w.contactList->btnSelectAllClick();
            for (QPushButton* b : {win.step()->btnBuildCard, win.step()->btnBuildCardBatch, win.step()->btnPreviewCard}) {
                // Cleared per button, so each command must raise its own box.
                messages->texts.clear();
                win.press(b);
                QTRY_COMPARE(messages->texts.size(), 1);
                const QString text = messages->texts[0];
                // The box starts with what the file was, names it with native separators, and ends
                // with "No card was built.".
                QVERIFY2(text.startsWith(c.told), qPrintable(text));
                QVERIFY2(text.contains(QDir::toNativeSeparators(c.music ? tooLarge : notAPicture)), qPrintable(text));
                QVERIFY2(text.endsWith("No card was built."), qPrintable(text));
            }
            QVERIFY2(QDir(AppFolder()).entryList({"Card *"}).isEmpty(), c.what);
            // Not even the preview ran.
            QVERIFY(win.ran.isEmpty());
            for (int row : {0, 1}) QVERIFY(win.w.contactList->ContactAt(row).BuildTime.isEmpty());
            // The sent date survives a build that made nothing.
            QCOMPARE(win.w.contactList->ContactAt(0).DateSend, QString("last week"));
            QVERIFY(win.w.Lock->CommandsEnabled());
        }
    }

    // The chosen system decides which player each card carries and which files a build leaves. The
    // preview still uses the Linux player, and the choice goes back to the settings.
    void cardsForEachChosenSystemCarryThatSystemsPlayer() {
        ProgramFolders::put(AppFolder() + "voice.mp3", "VOICE");
        // Case by case, the card files expected for Ann; the web card is added when the folder is
        // checked.
        const struct {
            QString system;
            QStringList files;  // what a build leaves in the card folder for Ann
        } cases[] = {
            {"Windows", {"Card Ann.exe"}},
            {"Linux", {"Card Ann"}},
            {"Windows and Linux", {"Card Ann", "Card Ann.exe"}},
        };
        for (const auto& c : cases) {
            Window win;
            TBuildStep* s = win.step();
            QCOMPARE(s->cbCardSystem->count(), 3);
            QCOMPARE(s->cbCardSystem->currentText(), QString("Windows"));  // a first run
            win.w.Card->SetVoiceGreetingFile(AppFolder() + "voice.mp3");
            // The defaults with only the system changed, loaded as settings are at start-up.
            SettingsValues v = DefaultSettings();
            v.CardSystem = c.system;
            s->LoadSettings(v);
            QCOMPARE(s->cbCardSystem->currentText(), c.system);
            // A folder per case, e.g. AppFolder() + "Windows and Linux/", so each case's files are
            // counted apart.
            const QString folder = AppFolder() + c.system + "/";
            QVERIFY(QDir().mkpath(folder));
            s->edOutputPath->setText(folder);
            s->cboxWebCard->setChecked(true);
            win.press(s->btnBuildCard);
            QVERIFY2(messages->texts.isEmpty(), qPrintable(messages->texts.join("; ")));
            // Sorted by name, so "Card Ann" comes before "Card Ann.exe" and "Card Ann.html".
            QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), QStringList(c.files) << "Card Ann.html");
            for (const QString& f : c.files) {
                // A Windows card is the Windows player with no voice module (Windows' codec plays the
                // voice); a Linux card is the Linux player with its module.
                const bool windows = f.endsWith(".exe");
                QString error;
                const auto info = ReadCardFile(folder + f, &error);
                QVERIFY2(info, qPrintable(error));
                // The stub at the start of each card is the file ProgramFolders wrote for that
                // system.
                QCOMPARE(bytesOf(folder + f).left(info->stubSize), QByteArray(windows ? "MZ!!" : "STUB"));
                QVERIFY(info->voice.present);
                // 6 is the length of the module file ProgramFolders wrote; a Windows card carries
                // none.
                QCOMPARE(info->module.size, qint64(windows ? 0 : 6));
                QCOMPARE(info->greetingLines, QStringList{"Dear Ann"});
            }
            QVERIFY(!win.w.contactList->ContactAt(0).BuildTime.isEmpty());
            // The preview runs here, on the Linux player, whatever the cards are for.
            win.press(s->btnPreviewCard);
            QCOMPARE(win.ran.size(), 1);
            // The preview file starts with the Linux stub, whatever system the cards were built
            // for.
            QCOMPARE(bytesOf(win.ran.first()).left(4), QByteArray("STUB"));
            // SaveSettings gives back the system that was loaded.
            s->SaveSettings(&v);
            QCOMPARE(v.CardSystem, c.system);
        }
    }

    // A web card that cannot be written is reported in one box, while its program card still
    // counts as built. The blocking folder is never removed as a stale page.
    void aWebCardThatCannotBeWrittenIsToldOnceAndItsCardStillCounts() {
        Window win;
        // A folder stands where Ann's web card would go.
        QVERIFY(QDir().mkpath(AppFolder() + "Card Ann.html/in the way"));
        win.step()->cboxWebCard->setChecked(true);
        win.press(win.step()->btnBuildCard);
        QTRY_COMPARE(messages->texts.size(), 1);
        // The box lists each contact that lost only its web card, with the reason after the name.
        QVERIFY2(messages->texts[0].startsWith("No web card was written for 1 contact(s); their cards themselves were built:\nAnn: "),
                 qPrintable(messages->texts[0]));
        QVERIFY(messages->texts[0].contains(AppFolder() + "Card Ann.html"));
        QVERIFY(ReadCardFile(win.card("Ann"), nullptr));
        QVERIFY(!win.w.contactList->ContactAt(0).BuildTime.isEmpty());

        win.w.contactList->btnSelectAllClick();
        // The batch meets the same folder for Ann; Bob's web card is written.
        win.press(win.step()->btnBuildCardBatch);
        QTRY_COMPARE(messages->texts.size(), 2);
        QVERIFY2(messages->texts[1].startsWith("No web card was written for 1 contact(s)"), qPrintable(messages->texts[1]));
        // Bob, whose web card was written, is not named.
        QVERIFY(!messages->texts[1].contains("Bob"));
        QVERIFY(ReadCardFile(win.card("Bob"), nullptr) && QFile::exists(AppFolder() + "Card Bob.html"));
        QVERIFY(!win.w.contactList->ContactAt(1).BuildTime.isEmpty());
        QVERIFY(QFileInfo(AppFolder() + "Card Ann.html").isDir());  // never removed as a stale card
        // A pause long enough for the catcher to answer a further box; none comes, so each failure
        // is told once.
        QTest::qWait(200);
        QCOMPARE(messages->texts.size(), 2);
    }

    // A batch with nothing to build still takes the command lock and releases it when the worker
    // reports. The step is not changed.
    void batchWithNoTickedRowStillLocksAndUnlocks() {
        Window win;
        win.w.contactList->btnUnselectAllClick();
        win.w.pcSteps->setCurrentIndex(2);
        QSignalSpy finished(win.step(), &TBuildStep::BuildFinished);
        // Clicked directly rather than through press, so the lock can be checked before waiting.
        QTest::mouseClick(win.step()->btnBuildCardBatch, Qt::LeftButton);
        QVERIFY(!win.w.Lock->CommandsEnabled());
        QVERIFY(finished.wait(5000));
        QVERIFY(win.w.Lock->CommandsEnabled() && win.w.contactList->btnNew->isEnabled());
        QVERIFY(QDir(AppFolder()).entryList({"*.exe"}).isEmpty());
        // Still index 2: a build with no card does not move to step 6.
        QCOMPARE(win.w.pcSteps->currentIndex(), 2);
    }

    // An empty number field stops both build commands with an error box before any card is
    // written, even though alpha blending is off.
    void anEmptyNumberFieldStopsTheCommandBeforeAnyCard() {
        Window win;
        win.step()->edAlphaBlend->clear();
        for (QPushButton* b : {win.step()->btnBuildCard, win.step()->btnBuildCardBatch}) {
            messages->texts.clear();
            win.press(b);
            // Each command raises exactly this text once.
            QTRY_COMPARE(messages->texts, QStringList{"'' is not a valid integer value"});
            // The lock is released after the refusal.
            QVERIFY(win.w.Lock->CommandsEnabled() && win.w.contactList->btnNew->isEnabled());
        }
        QVERIFY(QDir(AppFolder()).entryList({"*.exe"}).isEmpty());
        QVERIFY(win.w.contactList->ContactAt(0).BuildTime.isEmpty());
        // A preview fails quietly, like every preview failure.
        messages->texts.clear();
        win.press(win.step()->btnPreviewCard);
        // Gives the catcher's timer time to catch a box if there were one.
        QTest::qWait(100);
        QVERIFY(messages->texts.isEmpty() && win.ran.isEmpty());
    }

    // When the player files are gone no card can be written. The box counts the failures and names
    // each contact, and no contact is marked built or loses its sent date.
    void cardsThatCannotBeWrittenAreNotMarkedBuilt() {
        Window win;
        // Both player stubs are removed, so cards for either system fail.
        QFile::remove(AppFolder() + CardStubFileName);
        QFile::remove(AppFolder() + WindowsCardStubFileName);
        win.w.contactList->btnSelectAllClick();
        win.press(win.step()->btnBuildCard);
        QTRY_COMPARE(messages->texts.size(), 1);
        // A single build reports 1 of 1, with the player's name behind "Ann: ".
        QVERIFY2(messages->texts[0].startsWith("1 of the 1 card(s) could not be built; a contact left without a card is not "
                                               "marked as built:\n"
                                               "Ann: The card player \""),
                 qPrintable(messages->texts[0]));
        win.press(win.step()->btnBuildCardBatch);
        QTRY_COMPARE(messages->texts.size(), 2);
        QVERIFY(messages->texts[1].startsWith("2 of the 2 card(s) could not be built"));
        // Each failed contact gets a line of its own.
        QVERIFY(messages->texts[1].contains("\nAnn: ") && messages->texts[1].contains("\nBob: "));
        for (int row : {0, 1}) QVERIFY(win.w.contactList->ContactAt(row).BuildTime.isEmpty());
        QCOMPARE(win.w.contactList->ContactAt(0).DateSend, QString("last week"));
        QVERIFY(win.w.Lock->CommandsEnabled());
        // A preview that cannot be written fails quietly and runs nothing.
        win.press(win.step()->btnPreviewCard);
        QTest::qWait(100);
        QCOMPARE(messages->texts.size(), 2);
        // The preview ran nothing and raised no box.
        QVERIFY(win.ran.isEmpty());
    }

    // A folder is accepted only if a file can be made in it, and the check leaves nothing behind.
    // The folder dialog gives its folder with exactly one trailing separator, or nothing on
    // cancel.
    void theOutputFolderMustTakeAFile() {
        Window win;
        TBuildStep* s = win.step();
        QTemporaryDir good;
        QVERIFY(s->TakeOutputFolder(good.path() + "/"));
        QCOMPARE(s->edOutputPath->text(), good.path() + "/");
        // The check for a file left no file, hidden or not.
        QVERIFY(QDir(good.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

        // A read-only folder; as root, where folder modes do not bind, one that refuses files anyway.
        QTemporaryDir readOnly;
        // Read and enter only, no write for the owner.
        QFile::setPermissions(readOnly.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // Under root, folder modes do not stop writes, so /proc stands in as a folder that refuses
        // new files.
        const QString refusing = geteuid() == 0 ? QString("/proc/") : readOnly.path() + "/";
        QVERIFY(!s->TakeOutputFolder(refusing));
        QCOMPARE(messages->texts, QStringList{"The path can't set as output path"});
        // A refused folder leaves the previous one in place.
        QCOMPARE(s->edOutputPath->text(), good.path() + "/");
        // Write is given back so the temporary folder can be removed.
        QFile::setPermissions(readOnly.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        // The dialog gives the folder with exactly one separator at its end, or nothing.
        TfrmPathSelect* dlg = s->frmPathSelect;
        QCOMPARE(dlg->windowTitle(), QString("Card saving path:"));
        QCOMPARE(dlg->size(), QSize(383, 292));
        QDir().mkpath(good.path() + "/inner");
        dlg->SelectFolder(good.path() + "/inner");
        // QTRY_COMPARE lets the tree's selection settle before it is read.
        QTRY_COMPARE(dlg->SelectedFolder(), good.path() + "/inner");
        dlg->btnOkClick();
        // OK adds one separator to the chosen folder.
        QCOMPARE(dlg->Result, good.path() + "/inner/");
        dlg->btnCancelClick();
        QCOMPARE(dlg->Result, QString());
        // Trailing "///" shrinks to one separator; the root stays "/".
        QCOMPARE(WithOneSeparator("/a/b///"), QString("/a/b/"));
        QCOMPARE(WithOneSeparator("/"), QString("/"));
    }

    // "..." opens the folder dialog on the folder cards go to now, shown in the tree.
    void theFolderDialogOpensAtTheOutputFolder() {
        Window win;
        TBuildStep* s = win.step();
        QTemporaryDir out;
        // Nested, with a space in its last name.
        const QString folder = out.path() + "/cards/for friends";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(s->TakeOutputFolder(folder + "/"));
        QString openedAt;
        bool shown = false;
        // Runs once the modal dialog's own event loop is going, since mouseClick below returns
        // only after the dialog closes.
        QTimer::singleShot(0, s->frmPathSelect, [&] {
            TfrmPathSelect* dlg = s->frmPathSelect;
            // Waits up to 10 s until the tree has listed every folder it opened.
            QTest::qWaitFor([&] { return dlg->stvPath->Model()->ListingsUnderWay() == 0; }, 10000);
            QTest::qWait(50);
            openedAt = dlg->SelectedFolder();
            const QRect r = dlg->stvPath->visualRect(dlg->stvPath->currentIndex());
            // A point 4 px inside the row's left edge, at its vertical centre. It lies in the
            // viewport only when the row was scrolled into view.
            shown = dlg->stvPath->viewport()->rect().contains(QPoint(r.left() + 4, r.center().y()));
            // Cancelling ends the dialog, which lets the click below return.
            dlg->btnCancelClick();
        });
        QTest::mouseClick(s->btnSelectPath, Qt::LeftButton);
        QCOMPARE(openedAt, folder);
        QVERIFY(shown);
        // Cancel keeps the output folder.
        QCOMPARE(s->edOutputPath->text(), folder + "/");
    }

    // A preview while one is running first asks it to close, then stops the voice, then writes and
    // runs the new card. A preview never marks contacts or changes step, and cancel asks the
    // running card to close.
    void previewTwiceAsksTheRunningCardToCloseFirst() {
        Window win;
        const QString preview = TempFolder() + "CardPreview.exe";
        // A socket under the preview card's name, as a running preview would have; negative when
        // it could not be opened.
        const int listening = ListenCardSocket("CardPreview");  // a preview card that is running
        QVERIFY(listening >= 0);
        // The voice is stopped right after the close request and before the card is written.
        QList<bool> askedFirst;
        QList<QByteArray> cardWhenAsked;
        // Called when the voice is stopped. It records whether a close request had already arrived
        // and what the preview file held at that moment.
        win.w.StopVoice = [&] {
            askedFirst << AcceptCloseRequest(listening);
            cardWhenAsked << bytesOf(preview);
        };
        win.w.pcSteps->setCurrentIndex(3);
        win.press(win.step()->btnPreviewCard);
        QCOMPARE(win.ran, QStringList{preview});
        const QByteArray first = bytesOf(preview);
        QVERIFY(first.contains("Dear Ann"));

        win.w.Literal->richLiteral->setPlainText("Again %Name%");
        win.press(win.step()->btnPreviewCard);
        QCOMPARE(askedFirst, (QList<bool>{true, true}));
        // Empty at the first preview, and the first card's bytes at the second: the card is
        // written only after the voice stops.
        QCOMPARE(cardWhenAsked, (QList<QByteArray>{QByteArray(), first}));
        QCOMPARE(win.ran, (QStringList{preview, preview}));
        QVERIFY(bytesOf(preview).contains("Again Ann"));
        // A preview neither marks the contact nor changes the step.
        QCOMPARE(win.w.pcSteps->currentIndex(), 3);
        QVERIFY(win.w.contactList->ContactAt(0).BuildTime.isEmpty());

        QTest::mouseClick(win.step()->btnCancelPreview, Qt::LeftButton);
        // Cancel sends the running card a close request.
        QVERIFY(AcceptCloseRequest(listening));
        CloseCardSocket(listening, "CardPreview");
        // With the socket gone no card runs, and cancel does nothing.
        QTest::mouseClick(win.step()->btnCancelPreview, Qt::LeftButton);  // nothing runs: nothing happens
    }

    // Closing during a batch is refused until the worker ends. The window then closes and saves,
    // and the saved contacts carry the build times of exactly the cards made.
    void closingDuringABatchWaitsForTheCardInHand() {
        // On the heap, so it can be deleted only after the window has closed by itself.
        auto* win = new Window;
        // 30 more ticked contacts keep the worker busy long enough for the close below to meet it.
        for (int i = 0; i < 30; ++i) win->w.contactList->AddContact({true, QString("C%1").arg(i), "", "c@x.org", "", ""});
        QSignalSpy saved(&win->w, &TfrmMain::SideFilesSaved);
        win->w.show();
        QTest::mouseClick(win->step()->btnBuildCardBatch, Qt::LeftButton);
        QVERIFY(win->step()->Busy());
        QVERIFY(!win->w.close());  // refused while the worker runs
        // Once the worker has ended the window closes itself and saves.
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 20000);
        QVERIFY(!win->step()->Busy());
        QVERIFY(!win->w.isVisible());
        // The contacts saved carry the build times of the cards that were made.
        const QList<Contact> stored = LoadContacts(AppFolder() + ContactFileName);
        const int cards = int(QDir(AppFolder()).entryList({"*.exe"}).size());
        int marked = 0;
        for (const Contact& c : stored) marked += c.BuildTime.isEmpty() ? 0 : 1;
        // Every card file written matches one contact marked built in the saved file.
        QCOMPARE(marked, cards);
        delete win;
    }
};

QTEST_MAIN(BuildStepTest)
#include "build_step_test.moc"
