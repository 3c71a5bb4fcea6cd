#include "NewContact.h"

#include "mail/Contacts.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace velmora {

TfrmNewContact::TfrmNewContact(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmNewContact"));
    setWindowTitle(QStringLiteral("Add contact information"));
    setModal(true);
    setFixedSize(320, 150);

    auto field = [this](const char* objectName, const char* caption, int y) {
        auto* label = new QLabel(QLatin1String(caption), this);
        label->setGeometry(16, y + 3, 70, 20);
        auto* ed = new QLineEdit(this);
        ed->setObjectName(QLatin1String(objectName));
        ed->setGeometry(90, y, 214, 24);
        label->setBuddy(ed);
        return ed;
    };
    edName = field("edName", "Name", 14);
    edNName = field("edNName", "Nick name", 44);
    edEmail = field("edEmail", "Email", 74);

    btnOk = new QPushButton(QStringLiteral("Ok"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(138, 112, 80, 26);
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(224, 112, 80, 26);
    btnCancel->setAutoDefault(false);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Checked on every change rather than on key release only, so that a pasted name or
    // address is judged as well.
    connect(edName, &QLineEdit::textChanged, this, &TfrmNewContact::updateOk);
    connect(edEmail, &QLineEdit::textChanged, this, &TfrmNewContact::updateOk);
}

void TfrmNewContact::updateOk() { btnOk->setEnabled(IsContactInputValid(edName->text(), edEmail->text())); }

void TfrmNewContact::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    edName->setFocus();
}

bool TfrmNewContact::ExecuteNew(QString* name, QString* nickName, QString* email) {
    edName->clear();
    edNName->clear();
    edEmail->clear();
    btnOk->setEnabled(false);
    return run(name, nickName, email);
}

bool TfrmNewContact::ExecuteEdit(QString* name, QString* nickName, QString* email) {
    edName->setText(*name);
    edNName->setText(*nickName);
    edEmail->setText(*email);
    updateOk();
    return run(name, nickName, email);
}

bool TfrmNewContact::run(QString* name, QString* nickName, QString* email) {
    const bool ok = exec() == QDialog::Accepted;
    if (ok) {
        *name = edName->text();
        *nickName = edNName->text();
        *email = edEmail->text();
    }
    return ok;
}

}  // namespace velmora
