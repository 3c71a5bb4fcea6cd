#pragma once
// Step 1 or step 3: a folder tree and a thumbnail browser side by side on the step's page, the
// progress bar under the browser, and the viewer in the preview area that shows the picture
// picked. The step says what happens through its signals; the window keeps the card's picture
// and what its closing waits for.

#include <QObject>
#include <QString>
#include <cstdint>

class QFrame;
class QProgressBar;

namespace velmora {

class FolderTree;
class TThumbnail;
class TViewer;
class TfrmFullSizeView;

class TPictureStep : public QObject {
    Q_OBJECT
public:
    // number: 1 for the cover (step 1), 2 for the greeting background (step 3). The tree and
    // the browser fill their panels, the viewer fills viewerPanel.
    TPictureStep(int number, QFrame* treePanel, QFrame* browserPanel, QFrame* viewerPanel, QObject* parent = nullptr);

    FolderTree* Tree = nullptr;
    TThumbnail* Browser = nullptr;
    QProgressBar* Bar = nullptr;
    TViewer* Viewer = nullptr;

    // The tree opens folder when it exists (a missing one leaves it unselected), and the
    // browser lists what the tree shows.
    void Start(const QString& folder);
    // A click on the viewer: the picture at its own size, as the browser reported it or, for a
    // cell picked before its thumbnail was made, as the viewer knows it. Nothing for a picture
    // the viewer cannot show.
    void ShowFullSize(TfrmFullSizeView* window, const QString& path, int32_t width, int32_t height);

signals:
    // The browser has been given a folder, and has reported that no worker of it is left.
    void BrowserBusy();
    void BrowserStopped();
    // A thumbnail was picked, with the picture size the browser reported.
    void PicturePicked(const QString& path, int32_t width, int32_t height);
    // The viewer has been given the picked picture (only while the window shows), and has
    // reported that its worker stopped.
    void ViewerBusy();
    void ViewerStopped();
    void ViewerClicked(const QString& path);
};

}  // namespace velmora
