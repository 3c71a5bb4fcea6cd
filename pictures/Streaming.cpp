#include "Picture.h"

namespace velmora {

// Not written yet.
std::unique_ptr<RowReceiver> MakeStreamingReceiver(const StreamingReduction&, const DecoderProgress&) { return nullptr; }

}  // namespace velmora
