#include "About.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

// The picture lives in the window library; naming its resources here links them in with it.
static void initAboutResources() { Q_INIT_RESOURCE(velmora); }

namespace velmora {

TfrmAbout::TfrmAbout(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    initAboutResources();
    picture_.load(QStringLiteral(":/velmora/splash.png"));
    setObjectName(QStringLiteral("frmAbout"));
    setFixedSize(400, 300);
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TfrmAbout::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(rect(), picture_);
    p.end();
    if (!painted_) {
        painted_ = true;
        emit Painted();
    }
}

}  // namespace velmora
