#include "PathSelect.h"

#include <QDir>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>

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

    model_ = new QFileSystemModel(this);
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);

    stvPath = new QTreeView(this);
    stvPath->setObjectName(QStringLiteral("stvPath"));
    stvPath->setModel(model_);
    stvPath->setHeaderHidden(true);
    for (int c = 1; c < model_->columnCount(); ++c) stvPath->hideColumn(c);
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
    // The tree starts reading folders on first use, not while the main window is being made.
    if (model_->rootPath() != QDir::rootPath()) model_->setRootPath(QDir::rootPath());
    const QModelIndex index = model_->index(QDir::cleanPath(path.isEmpty() ? QDir::homePath() : path));
    if (!index.isValid()) return;
    stvPath->setCurrentIndex(index);
    stvPath->scrollTo(index);
}

QString TfrmPathSelect::SelectedFolder() const {
    const QModelIndex index = stvPath->currentIndex();
    return index.isValid() ? model_->filePath(index) : QString();
}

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
