#pragma once
// One decoder per format, each in its own file. A decoder reads its source, converts every row
// to 24 bits and hands the rows to the receiver in file order; it fills info with the stored
// size and the depth it decoded. It never throws, never reads outside the source, and fails on
// damaged, truncated or absurd input. Decoders without a progress hook ignore options.progress.

#include "pictures/Picture.h"

namespace velmora::decoders {

using Decoder = bool (*)(const PictureSource& source, const DecodeOptions& options, RowReceiver& out,
                         PictureInfo& info);

bool DecodeJpeg(const PictureSource&, const DecodeOptions&, RowReceiver&, PictureInfo&);
bool DecodeTiff(const PictureSource&, const DecodeOptions&, RowReceiver&, PictureInfo&);
bool DecodeGif(const PictureSource&, const DecodeOptions&, RowReceiver&, PictureInfo&);
bool DecodeBmp(const PictureSource&, const DecodeOptions&, RowReceiver&, PictureInfo&);
bool DecodeIco(const PictureSource&, const DecodeOptions&, RowReceiver&, PictureInfo&);
bool DecodeMetafile(const PictureSource&, const DecodeOptions&, RowReceiver&, PictureInfo&);
bool DecodeTarga(const PictureSource&, const DecodeOptions&, RowReceiver&, PictureInfo&);
bool DecodePcx(const PictureSource&, const DecodeOptions&, RowReceiver&, PictureInfo&);
bool DecodePsd(const PictureSource&, const DecodeOptions&, RowReceiver&, PictureInfo&);
bool DecodeRla(const PictureSource&, const DecodeOptions&, RowReceiver&, PictureInfo&);
bool DecodePnm(const PictureSource&, const DecodeOptions&, RowReceiver&, PictureInfo&);
bool DecodeAnimator(const PictureSource&, const DecodeOptions&, RowReceiver&, PictureInfo&);
bool DecodePcd(const PictureSource&, const DecodeOptions&, RowReceiver&, PictureInfo&);
bool DecodeCut(const PictureSource&, const DecodeOptions&, RowReceiver&, PictureInfo&);

// The decoder for a picture type, or nullptr.
Decoder DecoderFor(const QString& type);

}  // namespace velmora::decoders
