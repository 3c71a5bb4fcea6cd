#include "PathSelect.h"

#include "ui/FolderTree.h"

#include <QDir>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

namespace velmora {

QString WithOneSeparator(const QString& path) {
    QString p = path;
    while (p.endsWith(QLatin1Char('/'))) p.chop(1);
    return p + QLatin1Char('/');
}

TfrmPathSelect::TfrmPathSelect(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmPathSelect"));
    setWindowTitle(QStringLiteral("Card saving path:"));
    setFixedSize(383, 292);

    stvPath = new FolderTree(this);
    stvPath->setObjectName(QStringLiteral("stvPath"));
    stvPath->setGeometry(8, 8, 367, 240);

    btnOk = new QPushButton(QStringLiteral("Ok"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    btnOk->setGeometry(206, 256, 80, 26);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(294, 256, 80, 26);
    connect(btnOk, &QPushButton::clicked, this, &TfrmPathSelect::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmPathSelect::btnCancelClick);
}

void TfrmPathSelect::SelectFolder(const QString& path) {
    // A folder that has gone since (or none yet) opens the dialog at the home folder.
    if (path.trimmed().isEmpty() || !stvPath->SelectFolder(path)) stvPath->SelectFolder(QDir::homePath());
}

QString TfrmPathSelect::SelectedFolder() const { return stvPath->SelectedFolder(); }

QString TfrmPathSelect::Execute(const QString& folder) {
    Result.clear();
    SelectFolder(folder);
    exec();
    return Result;
}

void TfrmPathSelect::btnOkClick() {
    const QString folder = SelectedFolder();
    Result = folder.isEmpty() ? QString() : WithOneSeparator(folder);
    accept();
}

void TfrmPathSelect::btnCancelClick() {
    Result.clear();
    reject();
}

void TfrmPathSelect::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

}  // namespace velmora
