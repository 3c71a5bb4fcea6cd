#include "About.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace velmora {

TfrmAbout::TfrmAbout(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      picture_(QStringLiteral(":/velmora/splash.png")) {
    setObjectName(QStringLiteral("frmAbout"));
    setFixedSize(400, 300);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TfrmAbout::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(rect(), picture_);
}

}  // namespace velmora
