#pragma once
// The folder dialog of the build step: a folders-only tree above "Ok" and "Cancel".

#include <QDialog>

class QPushButton;

namespace velmora {

class FolderTree;

class TfrmPathSelect : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPathSelect(QWidget* parent = nullptr);

    FolderTree* stvPath = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    // The chosen folder with exactly one "/" at its end, or empty after Cancel.
    QString Result;

    // Selects a folder in the tree and shows it; the home folder when it is not a folder.
    void SelectFolder(const QString& path);
    QString SelectedFolder() const;
    // Shows the dialog modally, starting at folder; returns Result.
    QString Execute(const QString& folder);

public slots:
    void btnOkClick();
    void btnCancelClick();

protected:
    void showEvent(QShowEvent* event) override;
};

// path with any trailing "/" replaced by exactly one.
QString WithOneSeparator(const QString& path);

}  // namespace velmora
