// Step 7: the mail account and sending.
#include "Main.h"

namespace velmora {

void TfrmMain::createSendStep() {}

void TfrmMain::SetSendCommandsEnabled(bool on) {}

}  // namespace velmora
