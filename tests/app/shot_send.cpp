// shot_send OUT.png [choice]: shows the real main window on step 7 during a batch run to three
// contacts (a slow server of our own on loopback) and saves a picture of it while the second mail
// goes out; with "choice", the step at rest with the list of cards to attach open instead. Run
// it under a display (scripts/screenshot).

#include "SmtpTestServers.h"

#include "app/Main.h"
#include "app/PasswordStore.h"
#include "core/Definition.h"
#include "mail/ui/ContactList.h"
#include "mail/ui/MailComposition.h"
#include "mail/ui/MailSendStep.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("send.png");
    QTemporaryDir dir;
    InitFolders(dir.path() + "/", dir.path() + "/");
    TPasswordStore::Enabled = false;
    test::ScriptedSmtpServer::Script script;
    script.slowDataOfMessage = 1;
    test::ScriptedSmtpServer server(script);

    QFile big(dir.filePath("holiday photos.zip"));
    big.open(QIODevice::WriteOnly);
    big.write(QByteArray(8 * 1024 * 1024, 'p'));
    big.close();

    TfrmMain w;
    w.MailSend->Message = [](const QString&) {};
    w.show();
    QTest::qWaitForWindowExposed(&w);
    w.contactList->AddContact({true, "Anna Berg", "Anna", "anna@example.com", "2024-05-01 10:12", {}});
    w.contactList->AddContact({true, "Bruno Costa", "Bru", "bruno@example.com", "2024-05-01 10:12", {}});
    w.contactList->AddContact({true, "Chen Li", "", "chen@example.com", "2024-05-01 10:13", {}});
    w.contactList->SelectRow(0);
    w.mailComposition->SetAttachmentPaths({big.fileName()});
    w.MailSend->edSmtpServer->setText("127.0.0.1");
    w.MailSend->edServerPort->setText(QString::number(server.Port()));
    w.MailSend->edMailFrom->setText("me@velmora.test");
    w.MailSend->edUserName->setText("me");
    w.MailSend->edPassword->setText("secret");
    w.pcSteps->setCurrentIndex(6);
    if (argc > 2 && QByteArray(argv[2]) == "choice") {
        w.MailSend->cbAttachCards->setCurrentText(AttachBothCards);
        w.MailSend->cbAttachCards->showPopup();
        QTest::qWait(500);
        const bool saved = w.grab().save(out);
        QTest::qWait(qEnvironmentVariableIntValue("SHOT_HOLD_MS"));  // the display's own screenshot
        return saved ? 0 : 1;
    }
    QTest::mouseClick(w.MailSend->btnSendMailBatch, Qt::LeftButton);
    for (int i = 0; i < 600 && !(w.contactList->ContactAt(1).DateSend == "Sending ..." && w.MailSend->pbarSingleMailProgress->value() >= 20); ++i)
        QTest::qWait(50);
    const bool saved = w.grab().save(out);
    QTest::qWait(qEnvironmentVariableIntValue("SHOT_HOLD_MS"));  // the display's own screenshot
    return saved ? 0 : 1;
}
