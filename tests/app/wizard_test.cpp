// The step wizard: every way of changing the step follows one rule, the input checks, the
// digits-only fields, the command lock, Home and Help, and the smart guide's highlight.

#include "WizardSupport.h"
#include "card/ui/BuildStep.h"
#include "app/Main.h"
#include "core/CommandLock.h"
#include "card/CardDraft.h"
#include "app/SmartGuide.h"
#include "greeting/ui/LiteralEditor.h"
#include "mail/ui/ContactList.h"

#include <QCheckBox>
#include <QClipboard>
#include <QRadioButton>
#include <QToolButton>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QUrl>
#include <QWheelEvent>

using namespace velmora;
using namespace velmora::test;

// Receives the addresses that QDesktopServices would otherwise open; setUrlHandler calls it by the
// name "open", so that member has to stay a slot with this signature.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// Each test gets new program folders and a new message catcher from init, and both are torn down
// in cleanup, so no file or message carries over from one test to the next.
class WizardTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ProgramFolders> folders;
    std::unique_ptr<MessageCatcher> messages;

    // The four means go() can use to change steps; the greeting test runs its whole sequence once
    // with each.
    enum class How { Click, Wheel, Keys, Program };

    // Drives the step tabs from the current index to `to` by the chosen means, then checks the
    // index landed there; a failed QCOMPARE here only returns from this helper, so the calling
    // test is marked failed but runs on.
    static void go(TfrmMain& w, int to, How how) {
        QTabBar* bar = w.pcSteps->tabBar();
        const int from = w.pcSteps->currentIndex();
        switch (how) {
        case How::Click: QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(to).center()); break;
        case How::Wheel:
            // One wheel notch per step, each sent at the centre of the tab being left: from 3 to 6
            // sends three events at tabs 3, 4 and 5, each with a delta of -120, and a delta of
            // +120 moves back.
            for (int i = from; i != to; i += to > from ? 1 : -1) {
                const QPointF at = bar->tabRect(i).center();
                QWheelEvent wheel(at, bar->mapToGlobal(at), {}, QPoint(0, to > from ? -120 : 120), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(bar, &wheel);
            }
            break;
        case How::Keys:
            // The keys reach the tabs from a control of the page, as they do when a user types.
            for (int i = from; i != to; i += to > from ? 1 : -1)
                QTest::keyClick(w.pcSteps->currentWidget(), to > from ? Qt::Key_Tab : Qt::Key_Backtab,
                                to > from ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
            break;
        // No user event at all: the index is set directly, which is how a command picks a step.
        case How::Program: w.pcSteps->setCurrentIndex(to); break;
        }
        QCOMPARE(w.pcSteps->currentIndex(), to);
    }

private slots:
    void init() {
        folders = std::make_unique<ProgramFolders>();
        messages = std::make_unique<MessageCatcher>();
    }
    // The catcher goes before the folders, the reverse of the order they were created in.
    void cleanup() {
        messages.reset();
        folders.reset();
    }

    // Tab indices start at zero, so index 3 is step 4; richLiteral is the step 4 editor and
    // richLiteral1 the step 5 editor, and the text typed last in either must show in both.
    void theGreetingTypedLastSurvivesEveryWayOfChangingSteps() {
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTextEdit* step4 = w.Literal->richLiteral;
        QTextEdit* step5 = w.Literal->richLiteral1;
        for (How how : {How::Click, How::Wheel, How::Keys, How::Program}) {
            // The method's number tags each round's text, so text left over from an earlier round
            // cannot satisfy a later check.
            const QString h = QString::number(int(how));
            // Every round starts from step 4 by the program's hand, whatever means the round
            // itself tests.
            go(w, 3, How::Program);
            // 4, 7, 5, 4: the greeting typed on step 4 is there all the way, in both editors.
            step4->setPlainText("typed on four " + h);
            go(w, 6, how);
            go(w, 4, how);
            QCOMPARE(step5->toPlainText(), "typed on four " + h);
            go(w, 3, how);
            QCOMPARE(step4->toPlainText(), "typed on four " + h);
            // Typed on step 5, then away to step 6 and back to step 4 (or, by the program's hand,
            // anywhere): step 4 shows it.
            go(w, 4, how);
            step5->setPlainText("typed on five " + h);
            go(w, 5, how);
            go(w, 3, how);
            QCOMPARE(step4->toPlainText(), "typed on five " + h);
            // Moves with nothing typed copy nothing back and forth.
            go(w, 6, how);
            go(w, 3, how);
            QCOMPARE(step4->toPlainText(), "typed on five " + h);
            QCOMPARE(step5->toPlainText(), "typed on five " + h);
        }
        // A step chosen by a command follows the same rule: the guide and the contact list too.
        go(w, 0, How::Program);
        QVERIFY(!w.plContactList->isVisible());
        QCOMPARE(w.plHelp->findChild<QFrame*>("plHelpStep1")->pos(), QPoint(8, 32));
        QCOMPARE(w.plHelp->findChild<QFrame*>("plHelpStep6")->pos(), QPoint(8, 100));
    }

    // Each case gives empty or blank-only text for one input, and the check names only the first
    // gap in the order cover, greeting picture, greeting or voice, contact; step is the zero-based
    // tab it jumps to.
    void checkCardInputsNamesWhatIsMissingAndWhere() {
        struct Case {
            const char* cover;
            const char* back;
            const char* greeting;
            const char* voice;
            bool selected;
            const char* message;
            int step;  // -1: the step stays
        } cases[] = {
            {"", "b.jpg", "Hi", "", true, "Please select a cover picture in Step 1.", 0},
            {"   ", "b.jpg", "Hi", "", true, "Please select a cover picture in Step 1.", 0},
            {"c.jpg", " ", "Hi", "", true, "Please select a greeting picture in Step 3.", 2},
            {"c.jpg", "b.jpg", "  \n\n   \n ", "",  true,
             "Please type your literal greeting or select a recorded audio file in Step 4.", 3},
            {"c.jpg", "b.jpg", "", " ", true, "Please type your literal greeting or select a recorded audio file in Step 4.", 3},
            {"c.jpg", "b.jpg", "", "v.mp3", false, "Please select one from contact list", -1},
            {"c.jpg", "b.jpg", "Hi", "", false, "Please select one from contact list", -1},
            {"c.jpg", "b.jpg", "Hi", "", true, nullptr, -1},
        };
        TfrmMain w;
        w.contactList->AddContact({true, "Ann", "", "ann@x.org", "", ""});
        for (const Case& c : cases) {
            // The lambdas capture the loop's case by reference; CheckCardInputs calls them within
            // the same iteration, while that case is still current.
            w.Card->SetCoverRenderSource([&] { return ViewerRenderJob{c.cover, nullptr}; });
            w.Card->SetGreetingRenderSource([&] { return ViewerRenderJob{c.back, nullptr}; });
            w.Literal->richLiteral->setPlainText(c.greeting);
            w.Card->SetVoiceGreetingFile(c.voice);
            // Row 0 is Ann, added above; -1 leaves no contact selected, which the last two failing
            // cases rely on.
            w.contactList->SelectRow(c.selected ? 0 : -1);
            // Every case starts on index 5, so a jump to another step shows up, and -1 in the
            // table means it stays on 5.
            w.pcSteps->setCurrentIndex(5);
            // Cleared so that only the messages from this case's check are compared.
            messages->texts.clear();
            QCOMPARE(w.CheckCardInputs(), c.message == nullptr);
            QCOMPARE(messages->texts, c.message ? QStringList{c.message} : QStringList{});
            QCOMPARE(w.pcSteps->currentIndex(), c.step >= 0 ? c.step : 5);
        }
    }

    void numberFieldsTakeDigitsOnly() {
        TfrmMain w;
        w.show();
        // These two choices enable the build step's time and blend fields, and the isEnabled check
        // below relies on them.
        w.BuildStep->rbAutoShow->setChecked(true);
        w.BuildStep->cboxAlphaBlend->setChecked(true);
        for (QLineEdit* field : {w.Literal->edGreetingSpeed, w.BuildStep->edAutoShowTime, w.BuildStep->edAlphaBlend}) {
            QVERIFY(field->isEnabled());
            field->setText("12");
            field->setFocus();
            // Trace: letters and minus are refused, 7 gives "127", Backspace gives "12", Home then
            // Delete gives "2". The paste of "3x" is refused whole, and "45" goes in at the cursor
            // to give "452". Two Backspaces remove "45" and Delete removes the "2".
            field->end(false);
            QTest::keyClick(field, Qt::Key_A);
            QTest::keyClick(field, Qt::Key_Minus);
            QCOMPARE(field->text(), QString("12"));
            QTest::keyClick(field, Qt::Key_7);
            QCOMPARE(field->text(), QString("127"));
            QTest::keyClick(field, Qt::Key_Backspace);
            QCOMPARE(field->text(), QString("12"));
            QTest::keyClick(field, Qt::Key_Home);
            QTest::keyClick(field, Qt::Key_Delete);
            QCOMPARE(field->text(), QString("2"));
            QGuiApplication::clipboard()->setText("3x");
            field->paste();
            QCOMPARE(field->text(), QString("2"));
            QGuiApplication::clipboard()->setText("45");
            field->paste();
            QCOMPARE(field->text(), QString("452"));
            QTest::keyClick(field, Qt::Key_Backspace);
            QTest::keyClick(field, Qt::Key_Backspace);
            QTest::keyClick(field, Qt::Key_Delete);
            QCOMPARE(field->text(), QString());  // a field may be emptied; a build then names it
        }
    }

    // The commands come back only when no run is under way: ending one run while the other still
    // runs must leave the lock and the contact list's buttons disabled.
    void theCommandLockHoldsWhileEitherRunIsUnderWay() {
        TfrmMain w;
        auto unlocked = [&] { return w.Lock->CommandsEnabled() && w.contactList->btnNew->isEnabled(); };
        QVERIFY(unlocked());
        w.Lock->Lock();
        QVERIFY(!w.Lock->CommandsEnabled() && !w.contactList->btnClear->isEnabled());
        w.Lock->BeginMail();
        w.Lock->EndBuild();  // a build ending during a mail run
        QVERIFY(!unlocked());
        w.Lock->BeginBuild();
        w.Lock->EndMail();  // a mail run ending during a build
        QVERIFY(!unlocked());
        w.Lock->EndBuild();
        QVERIFY(unlocked());
    }

    void homeAndHelpOpenTheirAddresses() {
        UrlCatcher opened;
        // The https and file schemes are routed to the catcher, so nothing is really opened. The
        // handlers are unset before any check, so a failed check cannot leave them registered to a
        // catcher that has been destroyed.
        QDesktopServices::setUrlHandler("https", &opened, "open");
        QDesktopServices::setUrlHandler("file", &opened, "open");
        TfrmMain w;
        QTest::mouseClick(w.btnHome, Qt::LeftButton);
        QTest::mouseClick(w.btnHelp, Qt::LeftButton);
        // An output path whose text looks like a scheme and host must still be opened as a local
        // folder, not read as an address of its own.
        w.BuildStep->edOutputPath->setText(AppFolder() + "odd://name/");
        QTest::mouseClick(w.BuildStep->btnFolder, Qt::LeftButton);
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("file");
        // Three addresses, in click order: the home page, the help page beside the program, then
        // the output folder.
        QCOMPARE(opened.urls.size(), 3);
        QCOMPARE(opened.urls[2], QUrl::fromLocalFile(AppFolder() + "odd://name/"));
        QCOMPARE(opened.urls[0].host(), QString("velmora.example.org"));
        QCOMPARE(opened.urls[0].toString(), HomePageURL);
        QCOMPARE(opened.urls[1], QUrl::fromLocalFile(AppFolder() + "VelmoraHelp.html"));
        // The program stores the address as 255 minus each code.
        const uint8_t stored[] = {255 - 'h', 255 - 'i'};
        QCOMPARE(UnscrambleText(stored, 2), QString("hi"));
        // The help page is built beside the program.
        QVERIFY(QFile::exists(qEnvironmentVariable("VELMORA_BIN_DIR") + "/VelmoraHelp.html"));
    }

    void guideTextsAreLinkLabelsWithTheirTargets() {
        TfrmMain w;
        // Joins the text of every label on one step's guide panel, so that a phrase split across
        // several labels can still be found.
        auto panelText = [&](int step) {
            QStringList words;
            for (QLabel* l : w.plHelp->findChild<QFrame*>(QString("plHelpStep%1").arg(step))->findChildren<QLabel*>())
                words << l->text();
            return words.join(' ');
        };
        QVERIFY(panelText(3).contains("actual size of greeting background"));
        QVERIFY(!panelText(3).contains("of of"));
        QVERIFY(!panelText(6).contains("Windows"));
        QVERIFY(panelText(6).contains("compositing desktop"));
        auto* oe = w.plHelp->findChild<TGuideLink*>("lbOE");
        QVERIFY(oe);
        QCOMPARE(oe->text(), QString("Send via mail client,"));

        const QStringList links = {"lbDirectoryCover", "lbThumbCover", "lbViewerCover", "lbViewerCover1", "lbDirectoryMusic",
                                   "lbFilelistMusic", "lbProgressbarMusic", "lbThumbBackground", "lbViewerBackground1",
                                   "lbEditingArea", "lbReduceNoise", "lbQualityRecording", "lbSubject", "lbLiteral1",
                                   "lbContents", "lbContactInfo", "lbContactInfo1", "lbTitleBar", "lbAttachment",
                                   "lbManualShow", "lbAutoShow", "lbTransparent", "lbIncludeMusic", "lbIncludeAudio",
                                   "lbSingleBuild", "lbBatchBuild", "lbEmailSetting", "lbSingleSend", "lbBatchSend",
                                   "lbBatchSend1", "lbOE"};
        for (const QString& name : links) {
            auto* link = w.plHelp->findChild<TGuideLink*>(name);
            QVERIFY2(link, qPrintable(name));
            QVERIFY2(link->font().bold() && link->font().underline(), qPrintable(name));
            QCOMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
            // Each link must name at least one target, and at least one of its target names must
            // be an object on the window; the || stops the search at the first one found.
            const QStringList targets = TSmartGuide::TargetsOf(name);
            QVERIFY2(!targets.isEmpty(), qPrintable(name));
            bool found = false;
            for (const QString& t : targets) found = found || w.findChild<QWidget*>(t);
            QVERIFY2(found, qPrintable(name));
        }
        // The total equal to the list's size means no link on the guide is left out of the list
        // above.
        QCOMPARE(w.plHelp->findChildren<TGuideLink*>().size(), links.size());
    }

    // Entering a link places the guide's cover frame exactly over the link's control, shows a
    // tinted copy of what was there and turns the link red; leaving the link hides the cover and
    // turns it blue again.
    void restingOnALinkTintsItsControl() {
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QFrame* cover = w.Guide->plHelpCover;
        auto enter = [](QWidget* link) {
            QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
            QApplication::sendEvent(link, &e);
        };
        auto leave = [](QWidget* link) {
            QEvent e(QEvent::Leave);
            QApplication::sendEvent(link, &e);
        };
        auto pixel = [](const QImage& image, QPoint at) { return image.pixelColor(at); };

        struct Case {
            int step;
            const char* link;
            QWidget* target;
            bool small;
        } cases[] = {
            {0, "lbDirectoryCover", w.plThumbFilelist1, false},
            {4, "lbSubject", w.plMailSubjectBack, true},  // under 30 pixels high: no fade, a harder tint
        };
        for (const Case& c : cases) {
            w.pcSteps->setCurrentIndex(c.step);
            QTest::qWait(20);
            auto* link = w.plHelp->findChild<TGuideLink*>(c.link);
            // The control's rectangle in window coordinates, which is where the cover must be and
            // the area that is grabbed for the comparison.
            const QRect r(c.target->mapTo(&w, QPoint(0, 0)), c.target->size());
            const QImage before = w.grab(r).toImage();
            enter(link);
            QVERIFY(cover->isVisible());
            QCOMPARE(cover->geometry(), r);
            QCOMPARE(link->palette().color(QPalette::WindowText), QColor(128, 0, 0));
            const QImage tinted = w.Guide->imgHelpCover->pixmap().toImage();
            QCOMPARE(tinted.size(), r.size());
            const QPoint middle(r.width() / 2, r.height() / 2);
            const QColor was = pixel(before, middle), now = pixel(tinted, middle);
            // Each channel is scaled by factor/255 with integer division: a green of 200 under a
            // large control becomes 200*215/255 = 168, and a blue of 200 stays 200 because its
            // factor is 255.
            const int blue = c.small ? 228 : 255, other = c.small ? 181 : 215;
            QCOMPARE(now.blue(), was.blue() * blue / 255);
            QCOMPARE(now.green(), was.green() * other / 255);
            QCOMPARE(now.red(), was.red() * other / 255);
            // The outermost ring fades to the control as it is; a small control is tinted to its edge.
            const QColor cornerWas = pixel(before, QPoint(0, 0)), cornerNow = pixel(tinted, QPoint(0, 0));
            if (c.small)
                QCOMPARE(cornerNow.green(), cornerWas.green() * other / 255);
            else
                QCOMPARE(cornerNow, cornerWas);
            leave(link);
            QVERIFY(!cover->isVisible());
            QCOMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        }

        // The title bar band: the list's header with a 6-pixel margin to the left and above.
        w.pcSteps->setCurrentIndex(4);
        auto* list = w.contactList->listviewContactList;
        enter(w.plHelp->findChild<TGuideLink*>("lbTitleBar"));
        // The band starts 6 pixels left of and above the list, and the intersection clips it to
        // the window: a list at (3, 50) gives a band from (-3, 44), cut back to start at x 0.
        const QPoint at = list->mapTo(&w, QPoint(0, 0)) - QPoint(6, 6);
        QCOMPARE(cover->geometry(), QRect(at, QSize(list->width() + 6, 30)).intersected(w.rect()));
        // A click on the highlight puts it away.
        QTest::mouseClick(w.Guide->imgHelpCover, Qt::LeftButton);
        QVERIFY(!cover->isVisible());

        // A link whose control is not on the window only changes colour.
        w.pcSteps->setCurrentIndex(6);
        // The stray link is not wired by the guide, so it is connected here by hand; its control
        // is not found on the window, so entering it shows no cover and only turns it red.
        auto* stray = new TGuideLink("nowhere", w.plHelp->findChild<QFrame*>("plHelpStep7"));
        stray->setObjectName("lbNowhere");
        connect(stray, &TGuideLink::entered, w.Guide, [&] { w.Guide->LinkEntered(stray); });
        enter(stray);
        QVERIFY(!cover->isVisible());
        QCOMPARE(stray->palette().color(QPalette::WindowText), QColor(128, 0, 0));
    }
};

// Creates the application and runs each private slot as a test. Including the moc output is
// required because the classes with Q_OBJECT are declared in this .cpp file.
QTEST_MAIN(WizardTest)
#include "wizard_test.moc"
