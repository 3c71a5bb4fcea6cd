// Step 7: the mail account and sending.
#include "Main.h"

#include "BuildStep.h"
#include "mail/ui/MailSendStep.h"

#include <QLineEdit>

namespace velmora {

void TfrmMain::createSendStep() {
    MailSend = new TMailSendStep(plSendMail, contactList, mailComposition, this);
    MailSend->SetCommandsEnabled = [this](bool on) { SetCommandsEnabled(on); };
    MailSend->SetRunActive = [this](bool on) { MailRunActive = on; };
    // The folder step 6 shows now, not the one loaded at start: the cards were built there.
    MailSend->CardOutputFolder = [this] { return BuildStep->edOutputPath->text(); };
    // A run still going when the window closes is stopped; the application waits for its end.
    connect(this, &TfrmMain::SideFilesSaved, MailSend, &TMailSendStep::CloseRequested);
}

void TfrmMain::SetSendCommandsEnabled(bool on) {
    if (MailSend) MailSend->SetSendCommandsEnabled(on);
}

}  // namespace velmora
