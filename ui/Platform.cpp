#include "Platform.h"

#include <QDesktopServices>
#include <QMessageBox>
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

}  // namespace velmora
