#pragma once
// TfrmFullSizeView: a borderless window that shows one picture at its own size inside a
// 1-pixel sky-blue border and closes on a click. Created once and kept for the whole run.

#include <QDialog>

class QScreen;

namespace velmora {

class TViewer;

class TfrmFullSizeView : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFullSizeView(QWidget* parent = nullptr);

    // Where the window goes for a picture of the given size: centred on the screen, the picture
    // plus its border, but never larger than the screen (a larger picture is panned inside).
    static QRect PlaceFor(int32_t pictureWidth, int32_t pictureHeight, const QRect& screen);
    // Sizes and places the window for the picture, shows it at full size and opens the window
    // modally. False, with nothing opened, for a picture of no known size; the window closes
    // itself when the picture turns out not to decode.
    bool ShowPicture(const QString& path, int32_t pictureWidth, int32_t pictureHeight);

    TViewer* Viewer = nullptr;
    bool ViewerIdle = true;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace velmora
