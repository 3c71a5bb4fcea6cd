// The picture steps 1 and 3 and the two viewers.
#include "Main.h"

namespace velmora {

void TfrmMain::createPictureSteps() {}

ViewerRenderJob TfrmMain::CoverRenderJob() const { return {}; }
ViewerRenderJob TfrmMain::GreetingRenderJob() const { return {}; }

}  // namespace velmora
