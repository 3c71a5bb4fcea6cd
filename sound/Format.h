#pragma once
// The time and size texts shown by the recorder and the music step.

#include <QString>
#include <cstdint>

namespace velmora {

// The digits of n preceded by "0" characters up to width.
QString ZeroPad(int32_t n, int width);
// "HH : MM : SS" of whole seconds; hours do not wrap at 24.
QString FormatDuration(int64_t ms);
// "1,005.8 KB", "2.8 MB", "1,024 Bytes": one decimal only when it is not 0.
QString FormatFileSize(int64_t bytes);

}  // namespace velmora
