#include "formFullSizeView.h"

#include "Viewer.h"

#include <QGuiApplication>
#include <QScreen>
#include <QResizeEvent>
#include <algorithm>

namespace velmora {

namespace {
// clSkyBlue, 0x00F0CAA6.
const QColor BorderColour(0xA6, 0xCA, 0xF0);
}  // namespace

TfrmFullSizeView::TfrmFullSizeView(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("frmFullSizeView"));
    setWindowModality(Qt::ApplicationModal);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, BorderColour);
    setPalette(pal);
    Viewer = new TViewer(this);
    // A plain click closes the window; letting go after panning a picture larger than the
    // screen does not, or no one could look around it.
    connect(Viewer, &TViewer::OnClick, this, [this](const QString&) {
        if (!Viewer->LastPressPanned()) close();
    });
    connect(Viewer, &TViewer::OnStopped, this, [this] { ViewerIdle = true; });
    // A picture that turns out not to decode leaves nothing to look at (and the window
    // modal): it closes again.
    connect(Viewer, &TViewer::PictureFailed, this, [this] {
        if (isVisible()) close();
    });
}

void TfrmFullSizeView::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Viewer->setGeometry(rect().adjusted(1, 1, -1, -1));
}

QRect TfrmFullSizeView::PlaceFor(int32_t pictureWidth, int32_t pictureHeight, const QRect& screen) {
    // A window the size of a huge picture would need a drawing buffer as large (gigabytes for
    // a 16000 x 12000 photo); the screen's size is all that can be seen anyway.
    const int w = int(std::min<int64_t>(int64_t(pictureWidth) + 2, std::max(screen.width(), 3)));
    const int h = int(std::min<int64_t>(int64_t(pictureHeight) + 2, std::max(screen.height(), 3)));
    const int left = std::max(0, (screen.width() - w) / 2);
    const int top = std::max(0, (screen.height() - h) / 2);
    return QRect(screen.left() + left, screen.top() + top, std::max(w, 3), std::max(h, 3));
}

bool TfrmFullSizeView::ShowPicture(const QString& path, int32_t pictureWidth, int32_t pictureHeight) {
    // Without a size there is no picture to show: a window of nothing but its border would
    // hold the program modal, too small to be seen or clicked away.
    if (pictureWidth <= 0 || pictureHeight <= 0) return false;
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    const QRect place = PlaceFor(pictureWidth, pictureHeight, area);
    setGeometry(place);
    // The viewer takes its size now, before it renders, even while the window is hidden.
    Viewer->setGeometry(1, 1, place.width() - 2, place.height() - 2);
    ViewerIdle = false;
    Viewer->SetFit(false);
    Viewer->ShowPicture(path);
    open();
    return true;
}

}  // namespace velmora
