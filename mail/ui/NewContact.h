#pragma once
// The contact dialog, used for adding and for editing a contact ("Add contact information").

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora {

class TfrmNewContact : public QDialog {
    Q_OBJECT
public:
    explicit TfrmNewContact(QWidget* parent = nullptr);

    // Empties the fields ("Ok" disabled) or fills them ("Ok" enabled when the input is valid),
    // shows the dialog modally and, on "Ok", gives back the three texts as typed.
    bool ExecuteNew(QString* name, QString* nickName, QString* email);
    bool ExecuteEdit(QString* name, QString* nickName, QString* email);

    QLineEdit* edName = nullptr;
    QLineEdit* edNName = nullptr;
    QLineEdit* edEmail = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateOk();
    bool run(QString* name, QString* nickName, QString* email);
};

}  // namespace velmora
