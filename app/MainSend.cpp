// Step 7: the mail account and sending.
#include "Main.h"

#include "card/CardDraft.h"
#include "mail/ui/MailSendStep.h"

namespace velmora {

void TfrmMain::createSendStep() {
    MailSend = new TMailSendStep(plSendMail, contactList, mailComposition, Lock, this);
    // The card folder as it is now, not the one loaded at start: the cards were built there.
    MailSend->CardOutputFolder = [this] { return Card->Choices().OutputPath; };
    // A run still going when the window closes is stopped; the application waits for its end.
    connect(this, &TfrmMain::SideFilesSaved, MailSend, &TMailSendStep::CloseRequested);
}

}  // namespace velmora
