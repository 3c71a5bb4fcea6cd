// Step 6: card options and the build commands.
#include "Main.h"

namespace velmora {

void TfrmMain::createBuildStep() {}

}  // namespace velmora
