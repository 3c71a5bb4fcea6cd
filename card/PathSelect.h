#pragma once
// The folder dialog of the build step: a folders-only tree above "Ok" and "Cancel".

#include <QDialog>

class QFileSystemModel;
class QPushButton;
class QTreeView;

namespace velmora {

class TfrmPathSelect : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPathSelect(QWidget* parent = nullptr);

    QTreeView* stvPath = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    // The chosen folder with exactly one "/" at its end, or empty after Cancel.
    QString Result;

    // Selects a folder in the tree and scrolls to it.
    void SelectFolder(const QString& path);
    QString SelectedFolder() const;
    // Shows the dialog modally, starting at folder; returns Result.
    QString Execute(const QString& folder);

public slots:
    void btnOkClick();
    void btnCancelClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QFileSystemModel* model_ = nullptr;
};

// path with any trailing "/" replaced by exactly one.
QString WithOneSeparator(const QString& path);

}  // namespace velmora
