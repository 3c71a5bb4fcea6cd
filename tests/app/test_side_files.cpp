// The side files as the main window loads and saves them: a save that fails at close (a full
// disk included) is named to the user while the close still completes and leaves the old file
// whole, a file refused at start (too large, or a pipe in its place) is said so and left exactly
// as it was, saved files are the owner's only, and a save killed half-way leaves nothing behind
// for good.

#include "WizardSupport.h"
#include "app/Main.h"
#include "core/Definition.h"
#include "core/Ini.h"
#include "greeting/ui/LiteralEditor.h"
#include "mail/ui/ContactList.h"
#include "mail/Contacts.h"
#include "mail/ui/MailComposition.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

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

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

const QStringList SideFiles{"Velmora.ini", "Contact.ini", "MailBody.dat", "Literal.dat", "Attchmentlist.dat"};

// Every side file with something of the user's in it.
void writeEverySideFile(const QString& folder) {
    writeFile(folder + "/Velmora.ini", "[Common]\r\nSubject=Happy days\r\nSmtpServer=smtp.example.com\r\n");
    writeFile(folder + "/Contact.ini", contactsOfSize(200));
    writeFile(folder + "/MailBody.dat", "Dear %Name%,\r\nenjoy the card.\r\n");
    writeFile(folder + "/Literal.dat", "Happy birthday!\r\n");
    writeFile(folder + "/Attchmentlist.dat", "/home/ann/photo.jpg\r\n");
}

// No file may grow past zero bytes while it lives: every write fails as on a full disk
// (EFBIG instead of ENOSPC, with the same short or failed write() at the same place).
class FullDisk {
public:
    FullDisk() {
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit none = old_;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &none);
    }
    ~FullDisk() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

QStringList hiddenFiles(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).filter(QRegularExpression("^\\."));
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

    void aSideFileRefusedAtStartIsSaidAndLeftAsItWas_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("pipe");
        QTest::newRow("contacts over the size cap") << "Contact.ini" << false;
        QTest::newRow("contacts, a named pipe") << "Contact.ini" << true;
        // The settings hold the mail account: defaults must not take its place at close.
        QTest::newRow("settings over the size cap") << "Velmora.ini" << false;
        QTest::newRow("settings, a named pipe") << "Velmora.ini" << true;
    }

    void aSideFileRefusedAtStartIsSaidAndLeftAsItWas() {
        QFETCH(QString, name);
        QFETCH(bool, pipe);
        QTemporaryDir appDir, tempDir;
        InitFolders(appDir.path(), tempDir.path());
        const QString contacts = appDir.filePath(name);
        // Each file over its own cap: an address book may be far larger than the settings.
        const QByteArray original = contactsOfSize((name == "Contact.ini" ? MaxContactFileSize : MaxProfileFileSize) + 1);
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
        QCOMPARE(w.contactList->Count(), 0);  // not the first bytes of it either (nor its one contact)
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
        QVERIFY(QFile::exists(appDir.filePath(name == "Contact.ini" ? "Velmora.ini" : "Contact.ini")));
    }

    void aFullDiskLeavesEverySideFileAsItWasAndNamesEachOne() {
        QTemporaryDir appDir, tempDir;
        InitFolders(appDir.path(), tempDir.path());
        writeEverySideFile(appDir.path());
        QHash<QString, QByteArray> before;
        for (const QString& name : SideFiles) before[name] = fileBytes(appDir.filePath(name));

        MessageCatcher messages;
        TfrmMain w;
        QSignalSpy saved(&w, &TfrmMain::SideFilesSaved);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Something new for every file, so that each save has bytes to write.
        Contact bob;
        bob.Name = "Bob";
        bob.Email = "bob@example.com";
        w.contactList->AddContact(bob);
        w.mailComposition->memoMailBody->setPlainText("A new body");
        w.Literal->richLiteral->setPlainText("A new greeting");
        w.mailComposition->edMailSubject->setText("A new subject");
        {
            FullDisk full;
            w.close();
            QTRY_VERIFY(saved.count() == 1 && !w.isVisible());
        }
        for (const QString& name : SideFiles)
            QVERIFY2(fileBytes(appDir.filePath(name)) == before[name], qPrintable(name + " was changed"));
        QTRY_COMPARE(messages.texts.size(), 1);
        for (const QString& name : SideFiles)
            QVERIFY2(messages.texts[0].contains(QDir::toNativeSeparators(appDir.filePath(name))), qPrintable(messages.texts[0]));
        QVERIFY(hiddenFiles(appDir.path()).isEmpty());  // no temporary file stays behind
    }

    void savedSideFilesAreTheOwnersOnlyAndStaleTemporaryFilesGoAtStart() {
        QTemporaryDir appDir, tempDir;
        InitFolders(appDir.path(), tempDir.path());
        // What saves killed half-way left behind: ours go, once they are old enough not to be
        // another window's save under way; anything else stays.
        const QStringList stale{".Contact.ini.a1B2c3.tmp", ".Velmora.ini.0123abcd.tmp", ".Literal.dat.zZ9yY8.tmp"};
        const QStringList kept{".Contact.ini.tmp", ".notes.txt.a1B2c3.tmp", ".Contact.ini.a1B2c3.bak", "Contact.ini.a1B2c3.tmp"};
        for (const QString& name : stale + kept) writeFile(appDir.filePath(name), "half a file");
        const QString recent = appDir.filePath(".MailBody.dat.Qw3rT5.tmp");
        writeFile(recent, "a save under way");
        const time_t hourAgo = time(nullptr) - 3600;
        for (const QString& name : stale + kept) {
            const utimbuf times{hourAgo, hourAgo};
            utime(QFile::encodeName(appDir.filePath(name)).constData(), &times);
        }

        MessageCatcher messages;
        TfrmMain w;
        for (const QString& name : stale) QVERIFY2(!QFile::exists(appDir.filePath(name)), qPrintable(name));
        for (const QString& name : kept) QVERIFY2(QFile::exists(appDir.filePath(name)), qPrintable(name));
        QVERIFY(QFile::exists(recent));

        QSignalSpy saved(&w, &TfrmMain::SideFilesSaved);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.close();
        QTRY_VERIFY(saved.count() == 1);
        for (const QString& name : SideFiles) {
            struct stat st {};
            QVERIFY2(stat(QFile::encodeName(appDir.filePath(name)).constData(), &st) == 0, qPrintable(name));
            QVERIFY2((st.st_mode & 07777) == 0600, qPrintable(name));
        }
    }
};

QTEST_MAIN(SideFilesTest)
#include "test_side_files.moc"
