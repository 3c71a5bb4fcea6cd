#pragma once
// What a card build needs of a viewer's picture: taken from the viewer on the user-interface
// thread, then rendered on any thread, so that a build never holds up the window.

#include "Picture.h"

#include <QString>
#include <memory>

namespace velmora {

struct ViewerRenderJob {
    QString path;  // the viewer's current file; empty when it shows nothing
    // The viewer's finished buffer when it already holds the picture at its own size (full-size
    // mode, or a picture shown unreduced); null otherwise.
    std::shared_ptr<const PictureBitmap> shown;

    // The picture at its own size: a copy of the shown buffer, or else the picture rendered anew
    // at full size on the calling thread (a GIF's first frame). The bitmap is empty when the file
    // cannot be decoded. Returns path.
    QString Render(PictureBitmap& bitmap) const;
};

}  // namespace velmora
