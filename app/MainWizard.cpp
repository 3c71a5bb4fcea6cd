// The step wizard: step changes, the input checks, Home and Help.
#include "Main.h"

#include "SmartGuide.h"
#include "card/CardDraft.h"
#include "core/Definition.h"
#include "greeting/ui/LiteralEditor.h"
#include "mail/ui/ContactList.h"
#include "ui/Platform.h"
#include "ui/UpDown.h"

#include <QDesktopServices>
#include <QLineEdit>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>

namespace velmora {

void TfrmMain::createWizard() {
    // Tab clicks, the wheel over the tabs, Ctrl+Tab and every change the program makes all
    // arrive here, so none of them can skip the rule or leave a stale step behind.
    currentStep_ = pcSteps->currentIndex();
    connect(pcSteps, &QTabWidget::currentChanged, this, &TfrmMain::pcStepsChange);
    AttachDigitFilter(Literal->edGreetingSpeed);
    connect(btnHome, &QToolButton::clicked, this, &TfrmMain::btnHomeClick);
    connect(btnHelp, &QToolButton::clicked, this, &TfrmMain::btnHelpClick);
    Guide = new TSmartGuide(this);
}

void TfrmMain::pcStepsChange(int n) {
    LeftStepIndex = currentStep_;
    currentStep_ = n;
    ShowStepGuide(n);
    plContactList->setVisible(n >= 4 && n <= 6);
    // Whatever the route between the two greeting editors (4, 7, 5, back to 4), the one typed in
    // last is carried into the other; a copy by the route alone could bring back older text.
    Literal->SyncEditors();
}

bool TfrmMain::CheckCardInputs() {
    auto fail = [this](const char* message, int step) {
        if (step >= 0) pcSteps->setCurrentIndex(step);
        ShowMessage(this, QLatin1String(message));
        return false;
    };
    switch (Card->FirstMissing()) {
    case CardDraft::Missing::CoverPicture: return fail("Please select a cover picture in Step 1.", 0);
    case CardDraft::Missing::GreetingPicture: return fail("Please select a greeting picture in Step 3.", 2);
    case CardDraft::Missing::Greeting:
        return fail("Please type your literal greeting or select a recorded audio file in Step 4.", 3);
    case CardDraft::Missing::Nothing: break;
    }
    if (!contactList->HasSelectedContact()) return fail("Please select one from contact list", -1);
    return true;
}

void TfrmMain::btnHomeClick() { OpenWithDesktop(HomePageAddress()); }

// The help is an HTML page beside the program, opened in the desktop's browser.
void TfrmMain::btnHelpClick() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(AppFolder() + QStringLiteral("VelmoraHelp.html")));
}

}  // namespace velmora
