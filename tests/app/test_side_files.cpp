// The side files as the main window loads and saves them: a save that fails at close is named
// to the user while the close still completes, and a file refused at start (too large, or a pipe
// in its place) is said so and left exactly as it was.

#include "WizardSupport.h"
#include "app/Main.h"
#include "core/Definition.h"
#include "core/Ini.h"
#include "mail/ContactList.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using namespace velmora;
using velmora::test::MessageCatcher;

namespace {

QByteArray contactsOfSize(qint64 size) {
    QByteArray bytes = "[Common]\r\nNumber=1\r\n[Contact0]\r\nUse=1\r\nName=Ann\r\nEmail=ann@example.com\r\n";
    bytes += QByteArray(size - bytes.size(), ';');
    return bytes;
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class SideFilesTest : public QObject {
    Q_OBJECT

private slots:
    void aFailedSaveIsNamedAndTheCloseCompletes() {
        QTemporaryDir appDir, tempDir;
        InitFolders(appDir.path(), tempDir.path());

        MessageCatcher messages;
        TfrmMain w;
        QSignalSpy saved(&w, &TfrmMain::SideFilesSaved);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // While the program runs, a folder (not empty) takes the mail body's place, so the save
        // at close cannot put a file there.
        QVERIFY(QDir(appDir.path()).mkpath("MailBody.dat/in the way"));
        w.close();
        QTRY_VERIFY(saved.count() == 1 && !w.isVisible());
        QTRY_COMPARE(messages.texts.size(), 1);
        const QString text = messages.texts.first();
        QVERIFY2(text.contains(QDir::toNativeSeparators(appDir.filePath("MailBody.dat"))), qPrintable(text));
        QVERIFY2(text.contains("could not be written"), qPrintable(text));
        QVERIFY(!text.contains("Contact.ini"));
        // The rest was saved all the same.
        QVERIFY(QFile::exists(appDir.filePath("Contact.ini")));
        QVERIFY(QFile::exists(appDir.filePath("Literal.dat")));
        QVERIFY(QFile::exists(appDir.filePath("Attchmentlist.dat")));
    }

    void aContactFileRefusedAtStartIsSaidAndLeftAsItWas_data() {
        QTest::addColumn<bool>("pipe");
        QTest::newRow("over the size cap") << false;
        QTest::newRow("a named pipe") << true;
    }

    void aContactFileRefusedAtStartIsSaidAndLeftAsItWas() {
        QFETCH(bool, pipe);
        QTemporaryDir appDir, tempDir;
        InitFolders(appDir.path(), tempDir.path());
        const QString contacts = appDir.filePath("Contact.ini");
        const QByteArray original = contactsOfSize(MaxContactFileSize + 1);
        if (pipe) {
            QCOMPARE(mkfifo(QFile::encodeName(contacts).constData(), 0600), 0);
        } else {
            QFile f(contacts);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(original);
        }

        MessageCatcher messages;
        TfrmMain w;  // must not wait on the pipe
        QSignalSpy saved(&w, &TfrmMain::SideFilesSaved);
        QCOMPARE(w.contactList->Count(), 0);  // not the first 64 MiB of it either
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE(messages.texts.size(), 1);
        QVERIFY2(messages.texts[0].contains(QDir::toNativeSeparators(contacts)), qPrintable(messages.texts[0]));
        QVERIFY2(messages.texts[0].contains(pipe ? "not a regular file" : "too large"), qPrintable(messages.texts[0]));

        // Whatever was typed meanwhile, the close must not put a short list in its place.
        Contact bob;
        bob.Name = "Bob";
        bob.Email = "bob@example.com";
        w.contactList->AddContact(bob);
        w.close();
        QTRY_VERIFY(saved.count() == 1 && !w.isVisible());
        QTRY_COMPARE(messages.texts.size(), 2);
        QVERIFY2(messages.texts[1].contains(QDir::toNativeSeparators(contacts)), qPrintable(messages.texts[1]));
        QVERIFY2(messages.texts[1].contains("left as it was"), qPrintable(messages.texts[1]));
        if (pipe) {
            struct stat st {};
            QCOMPARE(lstat(QFile::encodeName(contacts).constData(), &st), 0);
            QVERIFY(S_ISFIFO(st.st_mode));
        } else {
            QVERIFY(fileBytes(contacts) == original);
        }
        QVERIFY(QFile::exists(appDir.filePath("MailBody.dat")));  // the others are saved
    }
};

QTEST_MAIN(SideFilesTest)
#include "test_side_files.moc"
