#include "Platform.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPalette>
#include <QWidget>
#include <QUrl>

namespace velmora {

void ShowMessage(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Velmora"), text, QMessageBox::Ok, parent);
    box.exec();
}

bool OpenWithDesktop(const QString& pathOrUrl) {
    const QUrl url = pathOrUrl.contains(QLatin1String("://")) ? QUrl(pathOrUrl) : QUrl::fromLocalFile(pathOrUrl);
    return QDesktopServices::openUrl(url);
}

void KeepSelectionVisible(QWidget* w) {
    QPalette pal = w->palette();
    for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
        pal.setColor(QPalette::Inactive, role, pal.color(QPalette::Active, role));
    w->setPalette(pal);
}

}  // namespace velmora
