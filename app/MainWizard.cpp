// The step wizard: step changes, the input checks, the command lock, Home and Help.
#include "Main.h"

#include "SmartGuide.h"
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

ViewerRenderJob TfrmMain::CurrentCoverJob() const { return CoverJobSource ? CoverJobSource() : CoverRenderJob(); }
ViewerRenderJob TfrmMain::CurrentGreetingJob() const {
    return GreetingJobSource ? GreetingJobSource() : GreetingRenderJob();
}

bool TfrmMain::HasCoverPicture() const { return !CurrentCoverJob().path.trimmed().isEmpty(); }
bool TfrmMain::HasGreetingPicture() const { return !CurrentGreetingJob().path.trimmed().isEmpty(); }

bool TfrmMain::HasGreeting() const {
    if (!VoiceGreetingFile.trimmed().isEmpty()) return true;
    return !Literal->GreetingText().trimmed().isEmpty();
}

bool TfrmMain::CheckCardInputs() {
    auto fail = [this](const char* message, int step) {
        if (step >= 0) pcSteps->setCurrentIndex(step);
        ShowMessage(this, QLatin1String(message));
        return false;
    };
    if (!HasCoverPicture()) return fail("Please select a cover picture in Step 1.", 0);
    if (!HasGreetingPicture()) return fail("Please select a greeting picture in Step 3.", 2);
    if (!HasGreeting())
        return fail("Please type your literal greeting or select a recorded audio file in Step 4.", 3);
    if (!contactList->HasSelectedContact()) return fail("Please select one from contact list", -1);
    return true;
}

void TfrmMain::SetCommandsEnabled(bool on) {
    // A build and a mail run may overlap; the contact and send commands come back only when
    // neither runs, so the end of one never unlocks what the other still relies on.
    const bool enable = on && !MailRunActive && !BuildRunActive;
    contactList->SetCommandsEnabled(enable);
    SetSendCommandsEnabled(enable);
    CommandsEnabled = enable;
}

void TfrmMain::btnHomeClick() { OpenWithDesktop(HomePageAddress()); }

// The help is an HTML page beside the program, opened in the desktop's browser.
void TfrmMain::btnHelpClick() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(AppFolder() + QStringLiteral("VelmoraHelp.html")));
}

}  // namespace velmora
