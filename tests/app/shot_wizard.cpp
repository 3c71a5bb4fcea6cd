// shot_wizard OUT.png [step6|guide LINK|batch PICTURE|built PICTURE|folder|preview PICTURE|trees|contacts|font|
// damaged FILE]: shows the real main window on step 6, rests the mouse on a link label of the
// smart guide so that its highlight shows, runs a batch of 200 cards from one picture into a
// temporary folder (or one of 5 cards to its end), shows the picture steps' trees, the contact
// list with long texts, the font dialog, or the cover viewer given a file that does not decode,
// and saves a picture of the window (or dialog) while it is so. Run it under a display
// (scripts/screenshot).

#include "card/ui/BuildStep.h"
#include "app/Main.h"
#include "card/CardDraft.h"
#include "app/SmartGuide.h"
#include "card/ui/PathSelect.h"
#include "core/Definition.h"
#include "greeting/ui/LiteralEditor.h"
#include "greeting/ui/formTextProperty.h"
#include "mail/ui/ContactList.h"
#include "pictures/ui/Viewer.h"
#include "sound/ui/RecorderPanel.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTabWidget>
#include <QTest>

using namespace velmora;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The program's side files ("Card.dat", "MP.dat") are in the program folder beside us.
    InitFolders(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("wizard.png");
    const QString mode = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("step6");
    const QString link = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("lbBatchBuild");
    TfrmMain w;
    w.show();
    QTest::qWaitForWindowExposed(&w);
    w.pcSteps->setCurrentIndex(5);
    if (mode == QLatin1String("guide")) {
        for (int i = 0; i < 7; ++i) {
            w.pcSteps->setCurrentIndex(i);
            if (auto* l = w.plHelp->findChild<QLabel*>(link); l && l->isVisible() && l->y() >= 0 &&
                                                                l->parentWidget()->y() == 32)
                break;
        }
        QTest::qWait(300);
        auto* label = w.plHelp->findChild<QLabel*>(link);
        if (!label) return 2;
        // A real pointer move, so the label gets its enter event as it does for a user.
        QCursor::setPos(label->mapToGlobal(label->rect().center()));
        QTest::mouseMove(label);
    }
    QTemporaryDir cards;
    const bool built = mode == QLatin1String("built");
    if (mode == QLatin1String("batch") || mode == QLatin1String("preview") || built) {
        const QString picture = link;
        w.Card->SetCoverRenderSource([picture] { return ViewerRenderJob{picture, nullptr}; });
        w.Card->SetGreetingRenderSource([picture] { return ViewerRenderJob{picture, nullptr}; });
        w.Card->PickCoverPicture(picture);
        w.Card->PickGreetingPicture(picture);
        w.Literal->richLiteral->setPlainText(QStringLiteral("Dear %Name%"));
        for (int i = 0; i < (built ? 5 : 200); ++i)
            w.contactList->AddContact({true, QStringLiteral("Friend %1").arg(i), {}, QStringLiteral("f%1@example.org").arg(i), {}, {}});
        w.contactList->SelectRow(0);
        w.BuildStep->edOutputPath->setText(cards.path() + QLatin1Char('/'));
        if (mode == QLatin1String("batch")) w.BuildStep->btnBuildCardBatch->click();
        if (built) {
            QSignalSpy finished(w.BuildStep, &TBuildStep::BuildFinished);
            w.BuildStep->btnBuildCardBatch->click();
            if (!finished.wait(120000)) return 3;
        }
    }
    if (mode == QLatin1String("preview")) {
        // Two previews in a row: the first card is asked to close before the second starts.
        w.BuildStep->btnPreviewCard->click();
        QTest::qWait(4000);
        w.BuildStep->btnPreviewCard->click();
        QTest::qWait(4000);
        const bool shot = w.grab().save(out);
        QTest::qWait(6000);  // the display's own screenshot shows the second card
        w.BuildStep->btnCancelPreview->click();
        QTest::qWait(500);
        return shot ? 0 : 1;
    }
    if (mode == QLatin1String("folder")) {
        w.BuildStep->frmPathSelect->SelectFolder(w.BuildStep->edOutputPath->text());
        w.BuildStep->frmPathSelect->show();
    }
    if (mode == QLatin1String("trees")) w.pcSteps->setCurrentIndex(link == QLatin1String("lbBatchBuild") ? 0 : link.toInt());
    if (mode == QLatin1String("contacts")) {
        w.contactList->AddContact({true, QStringLiteral("Ann Example"), QStringLiteral("Annie"),
                                   QStringLiteral("annabel.longname@example-mail.com"), NowText(), NowText() + QStringLiteral(" (web card only)")});
        w.contactList->AddContact({false, QStringLiteral("Bob"), {}, QStringLiteral("bob@example.org"), NowText(), QStringLiteral("Sending ...")});
        w.contactList->AddContact({true, QStringLiteral("Carl"), QStringLiteral("C"), QStringLiteral("carl@example.org"), {}, {}});
        w.pcSteps->setCurrentIndex(4);
    }
    if (mode == QLatin1String("record")) w.pcSteps->setCurrentIndex(3);
    if (mode == QLatin1String("font")) {
        w.pcSteps->setCurrentIndex(3);
        w.frmTextProperty->show();
    }
    if (mode == QLatin1String("damaged")) {
        w.pcSteps->setCurrentIndex(0);
        w.CoverViewer->ShowPicture(link);
    }
    QTest::qWait(mode == QLatin1String("batch") || mode == QLatin1String("trees") ? 1500 : 800);
    QWidget* shown = &w;
    if (mode == QLatin1String("folder")) shown = w.BuildStep->frmPathSelect;
    if (mode == QLatin1String("font")) shown = w.frmTextProperty;
    const bool saved = shown->grab().save(out);
    QTest::qWait(1500);  // the display's own screenshot is taken now
    return saved ? 0 : 1;
}
