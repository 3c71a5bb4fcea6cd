#include "Decoders.h"

namespace velmora::decoders {

// Not written yet: fails like a damaged file.
bool DecodePnm(const PictureSource&, const DecodeOptions&, RowReceiver&, PictureInfo&) { return false; }

}  // namespace velmora::decoders
