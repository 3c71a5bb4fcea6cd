#pragma once
// The JPEG header alone, for callers that choose a reduced decode from the picture size.

#include "pictures/Picture.h"

namespace velmora::decoders {

// The stored width and height from the frame header; false when the file is no readable JPEG.
bool JpegPictureSize(const PictureSource& source, int32_t& width, int32_t& height);

}  // namespace velmora::decoders
