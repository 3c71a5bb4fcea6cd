// The step wizard: step changes, the input checks, the command lock.
#include "Main.h"

namespace velmora {

void TfrmMain::SetCommandsEnabled(bool on) {
    CommandsEnabled = on;
    SetSendCommandsEnabled(on && !MailRunActive);
}

}  // namespace velmora
