// Step 7 in the real main window: the send commands against loopback SMTP servers (aiosmtpd
// and our scripted one), the contact rows each run leaves, the mail-client hand-off through a
// stand-in xdg-email, and the settings file across a restart.

#include "SmtpTestServers.h"

#include "app/Main.h"
#include "card/ui/BuildStep.h"
#include "core/CommandLock.h"
#include "app/PasswordStore.h"
#include "core/Definition.h"
#include "core/Ini.h"
#include "greeting/ui/LiteralEditor.h"
#include "mail/ui/ContactList.h"
#include "mail/ui/MailComposition.h"
#include "mail/ui/MailSendStep.h"
#include "sound/ui/RecorderPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace velmora;
using namespace velmora::test;

namespace {

// Every failure message starts with this text; failedSaying expects a newline and the reason after
// it.
const QString Failed = "Error occurs during sending. Please resend later.";

// Writes the bytes, replacing any file at that path; a failed open returns from put only, not from
// the calling test.
void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Wraps a fresh main window whose messages are caught instead of shown, so no dialog stops the
// test and each test can compare the exact texts.
struct Window {
    std::unique_ptr<TfrmMain> w = std::make_unique<TfrmMain>();
    QStringList messages;
    Window() {
        w->MailSend->Message = [this](const QString& text) { messages << text; };
    }
    TMailSendStep* step() const { return w->MailSend; }
    TContactList* contacts() const { return w->contactList; }
    // Fills the five fields an SMTP send needs, with the port of the test's own server.
    void account(int port, const QString& server = "127.0.0.1") {
        step()->edSmtpServer->setText(server);
        step()->edServerPort->setText(QString::number(port));
        step()->edMailFrom->setText("me@velmora.test");
        step()->edUserName->setText("sender");
        step()->edPassword->setText("secret");
    }
    // Adds n ticked contacts whose send date starts as "earlier", so a row a run does not touch
    // keeps that text and a row it changes shows the change; selects row 0.
    void addContacts(int n, const QString& earlier = "earlier") {
        for (int i = 0; i < n; ++i)
            contacts()->AddContact({true, QString("Friend %1").arg(i), QString("F%1").arg(i), QString("f%1@example.com").arg(i), {}, earlier});
        contacts()->SelectRow(0);
    }
    QString dateSend(int row) const { return contacts()->ContactAt(row).DateSend; }
    // A run has finished once the command lock no longer reports mail running.
    bool finished() const { return !w->Lock->MailRunning(); }
    // The commands that must be usable again once a run has ended.
    QList<QWidget*> commandButtons() const {
        TContactList* c = contacts();
        return {c->btnNew, c->btnEdit, c->btnRemove, c->btnClear, c->btnSelectAll, c->btnUnselectAll,
                step()->btnSendMail, step()->btnSendMailBatch, step()->cboxUseOutlookExpress, step()->cbAttachCards};
    }
};

// A stand-in xdg-email that keeps its arguments, found first on the path while it lives.
struct MailClientStandIn {
    QTemporaryDir bin;
    // PATH is read when the object is built and put back by the destructor.
    QByteArray oldPath = qgetenv("PATH");
    MailClientStandIn() {
        // The script writes each argument followed by a NUL byte to the file named in ARGV_FILE,
        // so arguments holding spaces come back whole.
        put(bin.filePath("xdg-email"), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$ARGV_FILE\"\n");
        QFile::setPermissions(bin.filePath("xdg-email"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Only the temporary folder and two system folders are searched, so this xdg-email is the
        // one found.
        qputenv("PATH", bin.path().toLocal8Bit() + ":/usr/bin:/bin");
        qputenv("ARGV_FILE", bin.filePath("argv").toLocal8Bit());
    }
    ~MailClientStandIn() { qputenv("PATH", oldPath); }
    // The arguments of the last hand-off, which is then forgotten.
    QList<QByteArray> argv() {
        QFile f(bin.filePath("argv"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        // Splitting on NUL leaves an empty element after the last terminator: "a\0b\0" gives a, b
        // and an empty one, and removeLast drops that one.
        QList<QByteArray> args = f.readAll().split('\0');
        args.removeLast();
        // The file is removed, so a later call with no new hand-off returns an empty list.
        f.remove();
        return args;
    }
};

// A time text is any value other than empty, the "earlier" seed or the in-progress marker "Sending
// ...".
bool isTimeText(const QString& s) { return !s.isEmpty() && s != "earlier" && s != "Sending ..."; }

// The failure message with what happened beneath it.
bool failedSaying(const QStringList& messages, const QString& reason) {
    // Exactly one message is required; with an empty reason, contains("") is true, so only the
    // prefix is checked.
    return messages.size() == 1 && messages[0].startsWith(Failed + "\n") && messages[0].contains(reason);
}

}  // namespace

class SendStepTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> appDir;
    QTemporaryDir tempDir;

private slots:
    void initTestCase() {
        TPasswordStore::Enabled = false;  // never the desktop's real secret store
        // Cleared, so only the test that sets it sends with a custom certificate file.
        qunsetenv("SSL_CERT_FILE");
    }
    void init() {
        appDir = std::make_unique<QTemporaryDir>();
        // The trailing slashes matter: the tests build paths as AppFolder() plus a bare file name.
        InitFolders(appDir->path() + "/", tempDir.path() + "/");
    }

    void controlsCarryTheirNamesAndRules() {
        Window win;
        // Page 6 is the seventh tab, "7: Send to Friends".
        QWidget* page = win.w->StepPage(6);
        for (const char* name : {"plSettingBackground", "plSendMailBack", "plSendMailBatchBack", "cboxUseOutlookExpress",
                                 "edSmtpServer", "edServerPort", "edMailFrom", "edUserName", "edPassword", "btnSendMail",
                                 "btnSendMailBatch", "pbarSingleMailProgress", "pbarMailProgress", "cbAttachCards"})
            QVERIFY2(page->findChild<QWidget*>(name), name);
        QVERIFY(win.step()->btnSendMail->parent() == win.step()->plSendMailBack);
        QVERIFY(win.step()->btnSendMailBatch->parent() == win.step()->plSendMailBatchBack);
        QCOMPARE(win.step()->cboxUseOutlookExpress->text(), QString("Send via mail client"));
        QCOMPARE(win.step()->btnSendMailBatch->text(), QString("Batch sending "));
        QCOMPARE(win.step()->edPassword->echoMode(), QLineEdit::Password);
        QStringList choices;
        for (int i = 0; i < win.step()->cbAttachCards->count(); ++i) choices << win.step()->cbAttachCards->itemText(i);
        QCOMPARE(choices, (QStringList{"Program card", "Web card", "Both"}));
        win.step()->edServerPort->clear();
        // The port field takes digits only, so typing "5a8-7" leaves "587".
        QTest::keyClicks(win.step()->edServerPort, "5a8-7");
        QCOMPARE(win.step()->edServerPort->text(), QString("587"));
        win.step()->cboxUseOutlookExpress->setChecked(true);
        // With the mail client ticked, batch sending is off, and unlocking the commands does not
        // turn it back on; only unticking does.
        QVERIFY(!win.step()->btnSendMailBatch->isEnabled());
        win.w->Lock->Unlock();
        QVERIFY(!win.step()->btnSendMailBatch->isEnabled());
        win.step()->cboxUseOutlookExpress->setChecked(false);
        QVERIFY(win.step()->btnSendMailBatch->isEnabled());
    }

    void missingSettingsAreToldAndLeaveEveryCommandUsable() {
        // Each case leaves one setting empty or blank; a value of only spaces or a tab counts as
        // missing.
        const struct {
            const char *server, *port, *from, *user, *password, *message;
        } cases[] = {
            {"127.0.0.1", "", "me@velmora.test", "u", "p", "Please complete SMTP server setup"},
            {"  ", "25", "me@velmora.test", "u", "p", "Please complete SMTP server setup"},
            {"127.0.0.1", "25", " ", "u", "p", "Please input sender or addressee email"},
            {"127.0.0.1", "25", "me@velmora.test", "u", "\t", "Please input login name and password"},
        };
        for (const auto& c : cases) {
            // A fresh window per case keeps messages and row state from carrying over.
            Window win;
            win.addContacts(1);
            win.step()->edSmtpServer->setText(c.server);
            win.step()->edServerPort->setText(c.port);
            win.step()->edMailFrom->setText(c.from);
            win.step()->edUserName->setText(c.user);
            win.step()->edPassword->setText(c.password);
            QTest::mouseClick(win.step()->btnSendMail, Qt::LeftButton);
            QCOMPARE(win.messages, QStringList{c.message});
            for (QWidget* b : win.commandButtons()) QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
            QVERIFY(win.finished());
            // A refused start leaves the row's send date as it was.
            QCOMPARE(win.dateSend(0), QString("earlier"));
        }
    }

    void batchBrokenDuringTheSecondMailEmptiesOnlyThatRow() {
        ScriptedSmtpServer server({"LOGIN", -1, 1});
        Window win;
        win.account(server.Port());
        win.addContacts(3);
        // A 400 KiB attachment goes with every mail of the batch.
        put(appDir->filePath("big.bin"), QByteArray(400 * 1024, 'x'));
        win.w->mailComposition->SetAttachmentPaths({appDir->filePath("big.bin")});
        QTest::mouseClick(win.step()->btnSendMailBatch, Qt::LeftButton);
        QVERIFY(win.w->Lock->MailRunning());
        // A build that ends meanwhile unlocks the commands, but not the sending ones.
        win.w->Lock->EndBuild();
        // EndBuild re-enables commands, but the two send buttons stay off while mail is running.
        QVERIFY(!win.step()->btnSendMail->isEnabled() && !win.step()->btnSendMailBatch->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(win.finished(), 20000);
        QVERIFY(isTimeText(win.dateSend(0)));
        // The row whose send broke is emptied, the row before it has its time, and the row after
        // it keeps "earlier".
        QCOMPARE(win.dateSend(1), QString());
        QCOMPARE(win.dateSend(2), QString("earlier"));
        // An empty reason checks only that there is one message and that it has the failure
        // prefix.
        QVERIFY2(failedSaying(win.messages, ""), qPrintable(win.messages.join('|')));
        QCOMPARE(server.MessagesAccepted(), 1);
        for (QWidget* b : win.commandButtons()) QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
    }

    void refusedSecondRecipientKeepsWhatItsRowShowed() {
        ScriptedSmtpServer server({"LOGIN", 1, -1});
        Window win;
        win.account(server.Port());
        win.addContacts(3);
        QTest::mouseClick(win.step()->btnSendMailBatch, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(win.finished(), 20000);
        QVERIFY(isTimeText(win.dateSend(0)));
        // Unlike a broken connection, a refused addressee leaves its row's earlier text in place,
        // and the run stops there.
        QCOMPARE(win.dateSend(1), QString("earlier"));
        QCOMPARE(win.dateSend(2), QString("earlier"));
        QVERIFY2(failedSaying(win.messages, "The server refused an addressee: 550 no such user."), qPrintable(win.messages.join('|')));
    }

    void noLoginOrNoServerChangesNoRowAndSaysWhy() {
        ScriptedSmtpServer noLogin({"PLAIN", -1, -1});
        ScriptedSmtpServer refused({"LOGIN", -1, -1, -1, {}, "535 5.7.8 Authentication credentials invalid"});
        const struct {
            int port;
            const char* reason;
        } cases[] = {
            {noLogin.Port(), "The server does not offer AUTH LOGIN (it offers PLAIN)."},
            {refused.Port(), "The server refused the login: 535 5.7.8 Authentication credentials invalid."},
            {UnusedLoopbackPort(), "onnect"},
        };
        for (const auto& c : cases) {
            Window win;
            win.account(c.port);
            win.addContacts(2);
            QTest::mouseClick(win.step()->btnSendMailBatch, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(win.finished(), 20000);
            QCOMPARE(win.dateSend(0), QString("earlier"));
            QCOMPARE(win.dateSend(1), QString("earlier"));
            QVERIFY2(failedSaying(win.messages, c.reason), qPrintable(win.messages.join('|')));
            // The password set by account() must not appear in the failure text.
            QVERIFY(!win.messages[0].contains("secret"));
        }
        QCOMPARE(noLogin.MessagesAccepted(), 0);
    }

    void aBatchWithNothingTickedSaysNothingWasSent() {
        ScriptedSmtpServer server({});
        Window win;
        win.account(server.Port());
        // The false first field leaves this only contact unticked.
        win.contacts()->AddContact({false, "Ann", "", "ann@example.com", {}, "earlier"});
        win.contacts()->SelectRow(0);
        QTest::mouseClick(win.step()->btnSendMailBatch, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(win.finished(), 20000);
        QCOMPARE(win.messages, QStringList{"Nothing was sent: no contact is ticked in the list."});
        // The run ends before any login is tried.
        QVERIFY(!server.SawAuth());
        QCOMPARE(win.dateSend(0), QString("earlier"));
        for (QWidget* b : win.commandButtons()) QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
    }

    // Ann's program card is refused and her web card goes alone; Bob has no card at all and his
    // mail goes without one. The rows and the final notice say both.
    void theNoticeNamesWebCardsSentAloneAndMailsWithoutACard() {
        ScriptedSmtpServer server({"LOGIN", -1, -1, -1, ".exe\""});
        Window win;
        win.account(server.Port());
        win.contacts()->AddContact({true, "Ann", "", "ann@example.com", {}, {}});
        win.contacts()->AddContact({true, "Bob", "", "bob@example.com", {}, {}});
        win.contacts()->AddContact({true, "Carl", "", "carl@example.com", {}, {}});
        win.contacts()->SelectRow(0);
        // Card files are named "Card " plus the contact's name, with .exe or .html, found here in
        // the program folder.
        put(AppFolder() + "Card Ann.exe", "MZ ann");
        put(AppFolder() + "Card Ann.html", "<!DOCTYPE html><p>Ann</p>");
        put(AppFolder() + "Card Carl.exe", "MZ carl");
        win.step()->cbAttachCards->setCurrentText("Program card");
        QTest::mouseClick(win.step()->btnSendMailBatch, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(win.finished(), 20000);
        // Carl's program card is refused too, and he has no web card: the run stops there.
        QVERIFY2(failedSaying(win.messages, "554 5.7.1"), qPrintable(win.messages.join('|')));
        // chopped(16) drops the 16 characters of " (web card only)", leaving the time text to
        // check.
        QVERIFY2(win.dateSend(0).endsWith(" (web card only)") && isTimeText(win.dateSend(0).chopped(16)), qPrintable(win.dateSend(0)));
        QVERIFY(isTimeText(win.dateSend(1)));
        QCOMPARE(win.dateSend(2), QString());

        // With the third contact's program card gone, its mail goes without a card in the second
        // run.
        QFile::remove(AppFolder() + "Card Carl.exe");
        win.messages.clear();
        QTest::mouseClick(win.step()->btnSendMailBatch, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(win.finished(), 20000);
        QCOMPARE(win.messages, QStringList{"Your card(s) have been sent\n\n"
                                           "The mail server refused the program card, so these contacts got the web card alone: Ann.\n\n"
                                           "No card of the chosen kind has been built for these contacts, so their mail went without one: Bob, Carl."});
        QVERIFY(win.dateSend(0).endsWith(" (web card only)"));
        QVERIFY(isTimeText(win.dateSend(2)) && !win.dateSend(2).contains("web card"));
        // Five accepted mails across both runs: two in the first, which stops at the third
        // contact, and three in the second.
        QCOMPARE(server.MessagesAccepted(), 5);
    }

    void plainLoginRefusalSaysHowToAllowIt() {
        ScriptedSmtpServer server({"LOGIN", -1, -1});
        Window win;
        win.account(server.Port());
        win.addContacts(1);
        // Our server is on this machine; a server elsewhere meets the same refusal.
        win.step()->StartSmtpSending({0});
        QVERIFY(win.w->Lock->MailRunning());
        QTRY_VERIFY_WITH_TIMEOUT(win.finished(), 20000);
        QCOMPARE(win.messages.size(), 1);
        QVERIFY(win.messages[0].startsWith("Your card(s) have been sent"));
        // Demanding encryption from the same server shows the refusal with the way out.
        win.messages.clear();
        // A failure notice is built by hand and delivered at once with sendEvent; BeginMail first
        // puts the lock in the mail-running state that the notice ends.
        MailNotice refused{WM_MAILRUNFAILED, 0, 0, SmtpFailure::PlainLogin, "no encryption"};
        win.w->Lock->BeginMail();
        QCoreApplication::sendEvent(win.step(), new TMailEvent(refused));
        QCOMPARE(win.messages.size(), 1);
        QVERIFY(win.messages[0].contains("tick \"Allow login without encryption to other servers\""));
        QVERIFY(win.finished());
    }

    void realServerGetsTheCardFirstAndTheNameInACapitalisedPlaceholder() {
        if (const QString why = AiosmtpdServer::Unavailable(); !why.isEmpty()) QSKIP(qPrintable(why));
        AiosmtpdServer server(true);
        QVERIFY2(server.Started(), qPrintable(server.Error()));
        // TLS is pointed at the server's own certificate authority for this send only, and unset
        // again below.
        qputenv("SSL_CERT_FILE", server.CaFile().toLocal8Bit());
        Window win;
        win.account(server.Port());
        win.contacts()->AddContact({false, "Ann", "Annie", "ann@example.com", {}, {}});
        win.contacts()->SelectRow(0);
        // Placeholders match in any case: %NAME% and %name% both become the contact's name, and
        // %nick NAME% becomes the nickname.
        win.w->mailComposition->edMailSubject->setText("Card for %NAME% (%nick NAME%)");
        win.w->mailComposition->memoMailBody->setPlainText("Dear %name%,\nhere is your card.");
        const QByteArray card(120 * 1024, 'C');
        put(AppFolder() + "Card Ann.exe", card);
        put(appDir->filePath("a.txt"), "shared text");
        // These bytes hold NUL and a line with a single dot, which must reach the server unchanged
        // through the SMTP data phase.
        put(appDir->filePath("b.bin"), QByteArray("\0\1\2.\r\n.", 7));
        win.w->mailComposition->SetAttachmentPaths({appDir->filePath("a.txt"), appDir->filePath("b.bin")});

        QTest::mouseClick(win.step()->btnSendMail, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(win.finished(), 30000);
        qunsetenv("SSL_CERT_FILE");
        QCOMPARE(win.messages, QStringList{"Your card(s) have been sent"});
        QCOMPARE(win.step()->pbarMailProgress->value(), 0);
        QVERIFY(isTimeText(win.dateSend(0)));
        const QList<ReceivedMail> got = server.Received();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].info["subject"].toString(), QString("Card for Ann (Annie)"));
        QCOMPARE(got[0].info["body"].toString().replace("\r\n", "\n"), QString("Dear Ann,\nhere is your card.\n"));
        QCOMPARE(got[0].info["rcpt_tos"].toArray(), QJsonArray({"ann@example.com"}));
        // The contact's card comes first, then the shared files in their set order.
        QCOMPARE(got[0].info["attachments"].toArray(), QJsonArray({"Card Ann.exe", "a.txt", "b.bin"}));
        QCOMPARE(got[0].attachments, QList<QByteArray>({card, "shared text", QByteArray("\0\1\2.\r\n.", 7)}));
    }

    void mailClientGetsThreeAttachmentsCardFirst() {
        MailClientStandIn client;

        Window win;
        win.addContacts(2);
        // A single send uses only the selected row, here the second.
        win.contacts()->SelectRow(1);
        win.w->mailComposition->edMailSubject->setText("For %Name%");
        put(AppFolder() + "Card Friend 1.exe", "MZ");
        win.w->mailComposition->SetAttachmentPaths({"/shared/one.txt", "/shared/two.jpg"});
        win.step()->cboxUseOutlookExpress->setChecked(true);
        QTest::mouseClick(win.step()->btnSendMail, Qt::LeftButton);
        // The send button stays disabled while the hand-off runs.
        QVERIFY(!win.step()->btnSendMail->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(win.finished(), 20000);
        // The expected order is --utf8, the subject with its placeholder filled, the card first,
        // the shared files, then the address last.
        QCOMPARE(client.argv(), QList<QByteArray>({"--utf8", "--subject", "For Friend 1", "--attach", (AppFolder() + "Card Friend 1.exe").toUtf8(),
                                          "--attach", "/shared/one.txt", "--attach", "/shared/two.jpg", "f1@example.com"}));
        QVERIFY(isTimeText(win.dateSend(1)));
        QCOMPARE(win.dateSend(0), QString("earlier"));
        QVERIFY(win.messages.isEmpty());
        QVERIFY(win.step()->btnSendMail->isEnabled());
        // Batch sending stays off while the mail client is ticked.
        QVERIFY(!win.step()->btnSendMailBatch->isEnabled());

        // No mail program at all: the user is told and the row stays as it was.
        qputenv("PATH", client.bin.filePath("none").toLocal8Bit());
        win.contacts()->SelectRow(0);
        QTest::mouseClick(win.step()->btnSendMail, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(win.finished(), 20000);
        QCOMPARE(win.dateSend(0), QString("earlier"));
        QCOMPARE(win.messages.size(), 1);
        QVERIFY(win.messages[0].startsWith("No mail program could be opened"));
    }

    void realServerGetsTheChosenCardsFirstThenTheSharedFiles() {
        if (const QString why = AiosmtpdServer::Unavailable(); !why.isEmpty()) QSKIP(qPrintable(why));
        AiosmtpdServer server(false);
        QVERIFY2(server.Started(), qPrintable(server.Error()));
        Window win;
        win.account(server.Port());
        win.contacts()->AddContact({true, "Ann", "", "ann@example.com", {}, {}});
        win.contacts()->AddContact({true, "Bob", "", "bob@example.com", {}, {}});
        win.contacts()->SelectRow(0);
        // Ann has both cards, Bob only the program card.
        const QByteArray annExe = "MZ" + QByteArray(40 * 1024, 'A'), annHtml = "<!DOCTYPE html><p>Ann\r\n.\r\n";
        const QByteArray bobExe = "MZ bob";
        put(AppFolder() + "Card Ann.exe", annExe);
        put(AppFolder() + "Card Ann.html", annHtml);
        put(AppFolder() + "Card Bob.exe", bobExe);
        put(appDir->filePath("a.txt"), "shared text");
        win.w->mailComposition->SetAttachmentPaths({appDir->filePath("a.txt")});

        const struct {
            QString choice;
            QStringList annNames, bobNames;
            QList<QByteArray> annBytes, bobBytes;
        } cases[] = {
            {"Program card", {"Card Ann.exe", "a.txt"}, {"Card Bob.exe", "a.txt"}, {annExe, "shared text"}, {bobExe, "shared text"}},
            {"Web card", {"Card Ann.html", "a.txt"}, {"a.txt"}, {annHtml, "shared text"}, {"shared text"}},
            {"Both", {"Card Ann.exe", "Card Ann.html", "a.txt"}, {"Card Bob.exe", "a.txt"}, {annExe, annHtml, "shared text"},
             {bobExe, "shared text"}},
        };
        // The choice starts as "Both".
        QCOMPARE(win.step()->cbAttachCards->currentText(), QString("Both"));
        for (const auto& c : cases) {
            win.step()->cbAttachCards->setCurrentText(c.choice);
            QCOMPARE(win.step()->cbAttachCards->currentText(), c.choice);
            win.messages.clear();
            QTest::mouseClick(win.step()->btnSendMailBatch, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(win.finished(), 30000);
            // Bob has no web card: with web cards alone his mail goes without one, and the
            // notice says so.
            const QString bobWithout = "\n\nNo card of the chosen kind has been built for these contacts, so their mail "
                                       "went without one: Bob.";
            // Only the web card case leaves the second contact with a single attachment, so only
            // that case adds the note.
            QCOMPARE(win.messages, QStringList{"Your card(s) have been sent" + (c.bobNames.size() == 1 ? bobWithout : QString())});
        }
        const QList<ReceivedMail> got = server.Received();
        // Six mails: three choices times two contacts, sent in row order, so each case's pair sits
        // at indexes 2i and 2i+1.
        QCOMPARE(got.size(), 6);
        for (int i = 0; i < 3; ++i) {
            const auto& c = cases[i];
            const ReceivedMail& ann = got[2 * i];
            const ReceivedMail& bob = got[2 * i + 1];
            QCOMPARE(ann.info["rcpt_tos"].toArray(), QJsonArray({"ann@example.com"}));
            QCOMPARE(ann.info["attachments"].toArray(), QJsonArray::fromStringList(c.annNames));
            QCOMPARE(ann.attachments, c.annBytes);
            QCOMPARE(bob.info["attachments"].toArray(), QJsonArray::fromStringList(c.bobNames));
            QCOMPARE(bob.attachments, c.bobBytes);
        }
    }

    void mailClientGetsTheChosenCardsFirstAndNothingFromOutsideTheFolder() {
        MailClientStandIn client;
        Window win;
        const QString cards = AppFolder() + "cards/";
        QVERIFY(QDir().mkpath(cards + "Card x"));
        win.w->BuildStep->edOutputPath->setText(cards);
        put(cards + "Card Ann.exe", "MZ");
        put(cards + "Card Ann.html", "<!DOCTYPE html>");
        // "Card x/../../secret" would name these two, beside the card folder.
        put(AppFolder() + "secret.exe", "not a card");
        put(AppFolder() + "secret.html", "not a card");
        win.contacts()->AddContact({true, "Ann", "", "ann@example.com", {}, {}});
        // This contact's name holds path steps; its mail must get only the shared file, never the
        // two files outside the card folder.
        win.contacts()->AddContact({true, "x/../../secret", "", "x@example.com", {}, {}});
        win.w->mailComposition->SetAttachmentPaths({"/shared/one.txt"});
        win.step()->cboxUseOutlookExpress->setChecked(true);

        const QByteArray exe = (cards + "Card Ann.exe").toUtf8(), html = (cards + "Card Ann.html").toUtf8();
        const struct {
            QString choice;
            QList<QByteArray> attached;
        } cases[] = {
            {"Program card", {exe, "/shared/one.txt"}},
            {"Web card", {html, "/shared/one.txt"}},
            {"Both", {exe, html, "/shared/one.txt"}},
        };
        for (const auto& c : cases) {
            for (int row : {0, 1}) {
                win.step()->cbAttachCards->setCurrentText(c.choice);
                win.contacts()->SelectRow(row);
                QTest::mouseClick(win.step()->btnSendMail, Qt::LeftButton);
                QTRY_VERIFY_WITH_TIMEOUT(win.finished(), 20000);
                QList<QByteArray> attached;
                const QList<QByteArray> argv = client.argv();
                // Each argument that follows --attach is one attached path.
                for (qsizetype i = 0; i + 1 < argv.size(); ++i)
                    if (argv[i] == "--attach") attached << argv[i + 1];
                QCOMPARE(attached, row == 0 ? c.attached : QList<QByteArray>{"/shared/one.txt"});
            }
        }
        QVERIFY(win.messages.isEmpty());
    }

    void programCardsMeanEveryCardBuiltForTheContactWhateverItsSystem() {
        MailClientStandIn client;
        Window win;
        const QString cards = AppFolder() + "cards/";
        QVERIFY(QDir().mkpath(cards));
        win.w->BuildStep->edOutputPath->setText(cards);
        // Ann's cards were built for Windows, Bob's for Linux, Cy's for both; a folder named like
        // a Linux card is no card.
        put(cards + "Card Ann.exe", "MZ");
        put(cards + "Card Bob", "\x7F" "ELF");
        put(cards + "Card Cy.exe", "MZ");
        put(cards + "Card Cy", "\x7F" "ELF");
        put(cards + "Card Cy.html", "<!DOCTYPE html>");
        // A folder named like a card, so this contact gets no card at all.
        QVERIFY(QDir().mkpath(cards + "Card Dee"));
        for (const char* name : {"Ann", "Bob", "Cy", "Dee"})
            win.contacts()->AddContact({true, name, "", QString(name).toLower() + "@example.com", {}, {}});
        win.step()->cboxUseOutlookExpress->setChecked(true);
        const QByteArray c = cards.toUtf8();
        const struct {
            QString choice;
            int row;
            QList<QByteArray> attached;
        } cases[] = {
            {"Program card", 0, {c + "Card Ann.exe"}},
            {"Program card", 1, {c + "Card Bob"}},
            {"Program card", 2, {c + "Card Cy.exe", c + "Card Cy"}},
            {"Program card", 3, {}},
            {"Both", 2, {c + "Card Cy.exe", c + "Card Cy", c + "Card Cy.html"}},
            {"Web card", 2, {c + "Card Cy.html"}},
        };
        for (const auto& k : cases) {
            win.step()->cbAttachCards->setCurrentText(k.choice);
            win.contacts()->SelectRow(k.row);
            QTest::mouseClick(win.step()->btnSendMail, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(win.finished(), 20000);
            QList<QByteArray> attached;
            const QList<QByteArray> argv = client.argv();
            for (qsizetype i = 0; i + 1 < argv.size(); ++i)
                if (argv[i] == "--attach") attached << argv[i + 1];
            QCOMPARE(attached, k.attached);
        }
        QVERIFY(win.messages.isEmpty());
    }

    void firstRunShowsTheDefaults() {
        Window win;
        // With no settings file in the fresh program folder, the window shows these defaults.
        QCOMPARE(win.step()->edServerPort->text(), QString("25"));
        QCOMPARE(win.w->Literal->edGreetingSpeed->text(), QString("6"));
        QVERIFY(win.w->Literal->cboxGreetingScrolling->isChecked());
        QVERIFY(!win.w->Recorder->cboxQualityRecording->isChecked() && !win.w->Recorder->cboxReduceNoise->isChecked());
        QCOMPARE(win.w->Settings, DefaultSettings());
    }

    void settingsSurviveARestart() {
        // The seeded file holds an out-of-range BlendLevel and an AttachCards value that is none
        // of the choices, with CRLF line ends.
        put(AppFolder() + "Velmora.ini",
            "[Common]\r\nBlendLevel=999\r\nManualShow=0\r\nOutputPath=/cards/\r\nAttachCards=Everything\r\n");
        {
            Window win;
            QCOMPARE(win.step()->cbAttachCards->currentText(), QString("Both"));  // a strange choice: the default
            win.step()->cbAttachCards->setCurrentText("Web card");
            QSignalSpy saved(win.w.get(), &TfrmMain::SideFilesSaved);
            win.w->mailComposition->edMailSubject->setText("Happy days, %Name%");
            win.w->Recorder->cboxReduceNoise->setChecked(true);
            win.w->Recorder->cboxQualityRecording->setChecked(true);
            win.w->Literal->udGreetingSpeed->SetPosition(3);
            win.w->Literal->edGreetingSpeed->setText("8");  // typed: the arrows' position is stale
            win.account(587, "smtp.example.com");
            win.step()->edPassword->setText("pa55 wörd");
            win.step()->cboxAllowPlainLogin->setChecked(true);
            win.w->show();
            win.w->close();
            // Closing writes the settings file; SideFilesSaved marks the write as done.
            QTRY_COMPARE(saved.count(), 1);
        }
        IniFile ini;
        QVERIFY(ini.Load(AppFolder() + "Velmora.ini"));
        QVERIFY(!ini.ReadString("Common", "SenderPass").isEmpty());
        // The password is stored, but not as its own plain text.
        QVERIFY(!ini.ToBytes().contains("pa55"));
        // The seeded 999 reads back as 255.
        QCOMPARE(ini.ReadInteger("Common", "BlendLevel", 0), 255);  // step 6's keys come through unchanged
        QCOMPARE(ini.ReadBool("Common", "ManualShow", true), false);
        QCOMPARE(ini.ReadString("Common", "AttachCards"), QString("Web card"));

        // A second window built on the same program folder reads back what the first one wrote.
        Window again;
        QCOMPARE(again.w->mailComposition->edMailSubject->text(), QString("Happy days, %Name%"));
        QVERIFY(again.w->Recorder->cboxReduceNoise->isChecked());
        QVERIFY(again.w->Recorder->cboxQualityRecording->isChecked());
        QVERIFY(!again.w->Recorder->cboxReduceNoise->isEnabled());  // the quality option's rule ran
        QCOMPARE(again.w->Literal->edGreetingSpeed->text(), QString("8"));
        QCOMPARE(again.step()->edSmtpServer->text(), QString("smtp.example.com"));
        QCOMPARE(again.step()->edServerPort->text(), QString("587"));
        QCOMPARE(again.step()->edMailFrom->text(), QString("me@velmora.test"));
        QCOMPARE(again.step()->edUserName->text(), QString("sender"));
        QCOMPARE(again.step()->edPassword->text(), QString("pa55 wörd"));
        QVERIFY(again.step()->cboxAllowPlainLogin->isChecked());
        QCOMPARE(again.step()->cbAttachCards->currentText(), QString("Web card"));
        QCOMPARE(again.w->Settings.OutputPath, QString("/cards/"));
    }

    void unwritableSettingsFileStillLetsTheWindowClose() {
        // A folder at the settings path makes both reading and writing the file fail.
        QVERIFY(QDir(AppFolder()).mkdir("Velmora.ini"));  // a folder where the file should go
        // Every message is read and closed as it appears, modal or not.
        QStringList told;
        // Polling every 20 ms reads and closes each visible message box, so a modal box cannot
        // block the test.
        QTimer reader;
        connect(&reader, &QTimer::timeout, [&told] {
            for (QWidget* t : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(t); box && box->isVisible()) {
                    told << box->text();
                    box->close();
                }
        });
        reader.start(20);
        Window win;
        QSignalSpy saved(win.w.get(), &TfrmMain::SideFilesSaved);
        win.w->show();
        // The folder is named once the window is up: it cannot be read as settings.
        QTRY_COMPARE(told.size(), 1);
        QVERIFY(told[0].contains("Velmora.ini"));
        win.w->close();
        QTRY_COMPARE(saved.count(), 1);
        QVERIFY(!win.w->isVisible());
        QTRY_COMPARE(told.size(), 2);
        // The second message, on closing, names the settings path in native form and says the file
        // was left as it was.
        QVERIFY(told[1].contains(QDir::toNativeSeparators(AppFolder() + "Velmora.ini")));
        QVERIFY(told[1].contains("left as it was"));
    }
};

QTEST_MAIN(SendStepTest)
#include "test_send_step.moc"
