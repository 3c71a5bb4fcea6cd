// Step 7: the mail account and sending.
#include "Main.h"

#include "mail/MailSendStep.h"

namespace velmora {

void TfrmMain::createSendStep() {
    MailSend = new TMailSendStep(plSendMail, contactList, mailComposition, this);
    MailSend->SetCommandsEnabled = [this](bool on) { SetCommandsEnabled(on); };
    MailSend->SetRunActive = [this](bool on) { MailRunActive = on; };
    MailSend->CardOutputFolder = [this] { return Settings.OutputPath; };
    // A run still going when the window closes is stopped; the application waits for its end.
    connect(this, &TfrmMain::SideFilesSaved, MailSend, &TMailSendStep::CloseRequested);
}

void TfrmMain::SetSendCommandsEnabled(bool on) {
    if (MailSend) MailSend->SetSendCommandsEnabled(on);
}

}  // namespace velmora
