#include "ViewerRender.h"

#include "Render.h"

namespace velmora {

QString ViewerRenderJob::Render(PictureBitmap& bitmap) const {
    bitmap.clear();
    if (path.isEmpty()) return path;
    if (shown && !shown->empty()) {
        bitmap = *shown;
        return path;
    }
    if (!RenderPreview(path, bitmap, nullptr, White, 0, 0, true).ok) bitmap.clear();
    return path;
}

}  // namespace velmora
