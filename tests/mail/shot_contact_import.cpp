// shot_contact_import OUT.png [message]: shows the real main window on step 5 with a few
// contacts, imports a small vCard file through the panel's Import button and saves a picture of
// the panel with the imported rows; with "message", of the message that tells what was imported
// and skipped. Run it under a display (scripts/screenshot).

#include "app/Main.h"
#include "app/PasswordStore.h"
#include "core/Definition.h"
#include "mail/ui/ContactImporter.h"
#include "mail/ui/ContactList.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace velmora;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("import.png");
    const bool message = argc > 2 && QByteArray(argv[2]) == "message";
    QTemporaryDir dir;
    InitFolders(dir.path() + "/", dir.path() + "/");
    TPasswordStore::Enabled = false;

    QFile vcf(dir.filePath("Family and friends.vcf"));
    vcf.open(QIODevice::WriteOnly);
    vcf.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dora Evans\r\nNICKNAME:Dee\r\nEMAIL:dora@example.com\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Emil Fischer\r\nEMAIL;TYPE=pref:emil@example.de\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Fran=C3=A7oise Gu=C3=A9rin\r\n"
              "EMAIL;INTERNET:francoise@example.fr\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna Berg\r\nEMAIL:ANNA@example.com\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Gus\r\nEMAIL:gus at home\r\nEND:VCARD\r\n");
    vcf.close();

    TfrmMain w;
    w.show();
    QTest::qWaitForWindowExposed(&w);
    w.contactList->AddContact({true, "Anna Berg", "Anna", "anna@example.com", "2024-05-01 10:12", {}});
    w.contactList->AddContact({false, "Bruno Costa", "Bru", "bruno@example.com", {}, {}});
    w.contactList->AddContact({true, "Chen Li", "", "chen@example.com", {}, {}});
    w.contactList->SelectRow(0);
    w.pcSteps->setCurrentIndex(4);
    w.contactList->contactImporter->ChooseFile = [&] { return vcf.fileName(); };

    int rc = 1;
    QObject::connect(w.contactList->contactImporter, &TContactImporter::Finished, [&] {
        QTimer::singleShot(500, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!message && box) box->accept();
            QTimer::singleShot(300, [&, box] {
                rc = QGuiApplication::primaryScreen()->grabWindow(0).save(out) ? 0 : 1;
                if (message && box) box->accept();
                app.quit();
            });
        });
    });
    QTimer::singleShot(300, w.contactList->btnImport, &QPushButton::click);
    app.exec();
    return rc;
}
