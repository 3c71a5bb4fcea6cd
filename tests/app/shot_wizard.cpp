// shot_wizard OUT.png [step6|guide]: shows the real main window on step 6, or rests the mouse on
// a link label of the smart guide so that its highlight shows, and saves a picture of the
// window. Run it under a display (scripts/screenshot).

#include "app/BuildStep.h"
#include "app/Main.h"
#include "app/SmartGuide.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QTabWidget>
#include <QTest>

using namespace velmora;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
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
    QTest::qWait(800);
    const bool saved = w.grab().save(out);
    QTest::qWait(1500);  // the display's own screenshot is taken now
    return saved ? 0 : 1;
}
