// velmora-tool send as a script runs it: real loopback servers, its output lines and exit codes.

#include "SmtpTestServers.h"

#include "core/Settings.h"
#include "mail/Contacts.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

struct ToolRun {
    int code;
    QString out, err;
};

// Runs "velmora-tool send" from the folder named by VELMORA_BIN_DIR and feeds the input on stdin.
// It then closes stdin, so a "--password-file -" read reaches end of file right after these bytes.
// Empty input therefore gives an empty password file. The run may take up to 120 seconds.
ToolRun tool(const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(qEnvironmentVariable("VELMORA_BIN_DIR") + "/velmora-tool", QStringList{"send"} + args);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(120000);
    // Output is decoded from the local 8-bit encoding, so the tests compare printed lines as
    // QString.
    return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()), QString::fromLocal8Bit(p.readAllStandardError())};
}

// ASSERT_TRUE only returns from this void helper, so a failed open marks the test failed but lets
// the caller go on.
void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Each test gets a fresh temporary folder holding three files: a body template, one shared
// attachment and Ann's card. Ann's card begins with "MZ", and the tests expect it to be picked as
// her program card.
class ToolSend : public ::testing::Test {
protected:
    QTemporaryDir d;
    void SetUp() override {
        // The body says %Name% while common() gives the subject %NAME%. The first test expects
        // both to become "Ann", so the placeholders match whatever their case.
        put(d.filePath("body.txt"), "Dear %Name%,\nenjoy.\n");
        put(d.filePath("shared.txt"), "for everyone");
        put(d.filePath("Card Ann.exe"), "MZ ann's card");
    }
    // "--password-file -" reads the password from stdin. The card folder is this temporary folder,
    // so the card files SetUp writes are found there.
    QStringList common(int port) {
        return {"--server", "127.0.0.1", "--port", QString::number(port), "--user", "sender", "--password-file", "-",
                "--from", "me@velmora.test", "--subject", "Hi %NAME%", "--body-file", d.filePath("body.txt"),
                "--card-folder", d.path() + "/"};
    }
};

}  // namespace

// Contacts are given as "name|nick|address": Ann has a nick and Bob has an empty one. Only Ann has
// a card file, so Bob gets just the shared file. Stdin holds two lines, and the password text must
// never be echoed on stdout or stderr.
TEST_F(ToolSend, SendsEachContactTheirCardThenTheSharedFiles) {
    // Unavailable returns the reason the loopback server cannot run, or an empty string when it
    // can.
    if (const QString why = AiosmtpdServer::Unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    AiosmtpdServer server(false);
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    const ToolRun r = tool(common(server.Port()) + QStringList{"--attach", d.filePath("shared.txt"), "--contact",
                                                               "Ann|Annie|ann@example.com", "--contact", "Bob||bob@example.com"},
                           "secret\nsecond line is not the password\n");
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "sent: Ann <ann@example.com>\nsent: Bob <bob@example.com>\n");
    EXPECT_FALSE(r.out.contains("secret") || r.err.contains("secret"));
    const QList<ReceivedMail> got = server.Received();
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].info["subject"].toString(), "Hi Ann");
    // The server hands back the body with CRLF line ends, so they are turned into LF before
    // comparing.
    EXPECT_EQ(got[0].info["body"].toString().replace("\r\n", "\n"), "Dear Ann,\nenjoy.\n");
    // The contact's own card comes first, then the --attach files in order.
    EXPECT_EQ(got[0].info["attachments"].toArray(), QJsonArray({"Card Ann.exe", "shared.txt"}));
    EXPECT_EQ(got[0].attachments[0], "MZ ann's card");
    EXPECT_EQ(got[1].info["subject"].toString(), "Hi Bob");
    EXPECT_EQ(got[1].info["attachments"].toArray(), QJsonArray({"shared.txt"}));
}

// Each --attach-cards value is run in turn against one server, including no option at all. All
// three contacts must still be sent to, with only the attachments changing.
TEST_F(ToolSend, AttachCardsChoosesTheCardFilesThatComeFirst) {
    if (const QString why = AiosmtpdServer::Unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    AiosmtpdServer server(false);
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    // This web card holds CRLF line ends and a line with a lone ".", the SMTP end-of-data line.
    // The byte check below proves it arrives unchanged.
    put(d.filePath("Card Ann.html"), "<!DOCTYPE html>\r\n.\r\nAnn");
    // Bob's card has no extension and begins with "ELF"; the program and both cases pick it, the
    // web case does not.
    put(d.filePath("Card Bob"), "ELF bob's card for Linux");
    put(d.filePath("secret.exe"), "not a card");
    // With this folder present, the path "Card x/../secret.exe" really resolves to secret.exe. The
    // third contact must still get only the shared file.
    ASSERT_TRUE(QDir().mkpath(d.filePath("Card x")));
    // Ann has her Windows and web cards, Bob a Linux card, and "x/../secret" would name a file
    // that is no card of it.
    const QStringList contacts{"--attach", d.filePath("shared.txt"), "--contact", "Ann||ann@example.com", "--contact",
                               "Bob||bob@example.com", "--contact", "x/../secret||x@example.com"};
    const QByteArray bob = "ELF bob's card for Linux";
    // The cases show three rules. No option gives the same attachments as "program". "web" leaves
    // Bob only the shared file, since he has no web card. "both" gives Ann her program card, then
    // her web card, then the shared file.
    const struct {
        QStringList option;
        QStringList annNames;
        QList<QByteArray> annBytes;
        QStringList bobNames;
        QList<QByteArray> bobBytes;
    } cases[] = {
        {{}, {"Card Ann.exe", "shared.txt"}, {"MZ ann's card", "for everyone"}, {"Card Bob", "shared.txt"}, {bob, "for everyone"}},
        {{"--attach-cards", "program"}, {"Card Ann.exe", "shared.txt"}, {"MZ ann's card", "for everyone"},
         {"Card Bob", "shared.txt"}, {bob, "for everyone"}},
        {{"--attach-cards", "web"}, {"Card Ann.html", "shared.txt"}, {"<!DOCTYPE html>\r\n.\r\nAnn", "for everyone"},
         {"shared.txt"}, {"for everyone"}},
        {{"--attach-cards", "both"},
         {"Card Ann.exe", "Card Ann.html", "shared.txt"},
         {"MZ ann's card", "<!DOCTYPE html>\r\n.\r\nAnn", "for everyone"},
         {"Card Bob", "shared.txt"},
         {bob, "for everyone"}},
    };
    // The server keeps every mail from earlier runs, so each case checks the three mails starting
    // at index sent.
    int sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option.join(' ').toStdString());
        const ToolRun r = tool(common(server.Port()) + c.option + contacts, "secret\n");
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        // A contact is printed as "sent" even when no card of theirs matched.
        EXPECT_EQ(r.out, "sent: Ann <ann@example.com>\nsent: Bob <bob@example.com>\nsent: x/../secret <x@example.com>\n");
        const QList<ReceivedMail> got = server.Received();
        ASSERT_EQ(got.size(), sent + 3);
        EXPECT_EQ(got[sent].info["attachments"].toArray(), QJsonArray::fromStringList(c.annNames));
        EXPECT_EQ(got[sent].attachments, c.annBytes);
        EXPECT_EQ(got[sent + 1].info["attachments"].toArray(), QJsonArray::fromStringList(c.bobNames));
        EXPECT_EQ(got[sent + 1].attachments, c.bobBytes);
        EXPECT_EQ(got[sent + 2].info["attachments"].toArray(), QJsonArray({"shared.txt"}));
        // The bytes are checked too, so nothing from secret.exe rides along as the shared file.
        EXPECT_EQ(got[sent + 2].attachments, QList<QByteArray>{"for everyone"});
        sent += 3;
    }
}

// Server, port, account, address and password all come from the settings file, so no password file
// or stdin is used. With --ticked, only contacts whose first field is true are sent to, in file
// order: Ann and Cy, not Bob.
TEST_F(ToolSend, SettingsAndContactFilesStandForTheServerOptionsAndTheContacts) {
    ScriptedSmtpServer server({});
    SettingsValues s = DefaultSettings();
    s.SmtpServer = "127.0.0.1";
    // The settings keep the port as text.
    s.SmtpPort = QString::number(server.Port());
    s.SenderAccount = "sender";
    s.SenderAddress = "me@velmora.test";
    s.SenderPassword = "from the file";
    ASSERT_TRUE(SaveSettingsFile(d.filePath("Velmora.ini"), s));
    ASSERT_TRUE(SaveContacts(d.filePath("Contact.ini"), {{true, "Ann", "", "ann@example.com", {}, {}},
                                                         {false, "Bob", "", "bob@example.com", {}, {}},
                                                         {true, "Cy", "", "cy@example.com", {}, {}}}));
    const ToolRun r = tool({"--settings", d.filePath("Velmora.ini"), "--contacts", d.filePath("Contact.ini"), "--ticked",
                            "--subject", "Hi", "--body-file", d.filePath("body.txt"), "--card-folder", d.path() + "/"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "sent: Ann <ann@example.com>\nsent: Cy <cy@example.com>\n");
    EXPECT_EQ(server.MessagesAccepted(), 2);
    // No password reached stdin, so this proves it came from the settings file.
    EXPECT_EQ(server.LoginPassword(), "from the file");
}

// The server's script makes the second contact fail. The run must stop there with exit code 1:
// Ann's "sent" line, Bob's "failed" line, nothing for Cy and one accepted message. The password
// here has no line end, which is accepted.
TEST_F(ToolSend, FailedRunNamesTheContactAndDeliversExactlyTheMailsBefore) {
    ScriptedSmtpServer server({"LOGIN", 1, -1});
    const ToolRun r = tool(common(server.Port()) + QStringList{"--contact", "Ann||ann@example.com", "--contact",
                                                               "Bob||bob@example.com", "--contact", "Cy||cy@example.com"},
                           "secret");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "sent: Ann <ann@example.com>\nfailed: Bob <bob@example.com>\n");
    EXPECT_TRUE(r.err.startsWith("velmora-tool: sending failed")) << r.err.toStdString();
    EXPECT_EQ(server.MessagesAccepted(), 1);
}

// Even with no contact, the tool still logs in with the given user and exits 0 without printing
// anything.
TEST_F(ToolSend, NoContactLogsInAndSendsNothing) {
    ScriptedSmtpServer server({});
    const ToolRun r = tool(common(server.Port()), "secret\n");
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(server.LoginUser(), "sender");
    EXPECT_EQ(server.MessagesAccepted(), 0);
}

// A blank server, blank sender, empty user or empty password each end the run with code 1. Stderr
// then holds only the message, and no case may reach authentication on the running server.
TEST_F(ToolSend, StepSevensChecksComeBeforeAnythingConnects) {
    ScriptedSmtpServer server({});
    // Replaces the value after the first occurrence of option in the common arguments plus one
    // contact.
    auto with = [&](const char* option, const QString& value) {
        QStringList args = common(server.Port()) + QStringList{"--contact", "Ann||ann@example.com"};
        args[args.indexOf(option) + 1] = value;
        return args;
    };
    // The server " \t " and the sender "  " show that whitespace-only values count as missing, and
    // so does a password file whose first line is empty.
    const struct {
        QStringList args;
        QByteArray password;
        const char* told;
    } cases[] = {
        {with("--server", " \t "), "secret\n", "Please complete SMTP server setup"},
        {with("--from", "  "), "secret\n", "Please input sender or addressee email"},
        {with("--user", ""), "secret\n", "Please input login name and password"},
        {with("--user", "sender"), "\n", "Please input login name and password"},  // a password file with an empty line
        {with("--user", "sender"), "", "Please input login name and password"},    // an empty one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        const ToolRun r = tool(c.args, c.password);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(r.err, QString("velmora-tool: ") + c.told + "\n");
    }
    // This is checked once after all cases, so none of the five runs may have begun
    // authentication.
    EXPECT_FALSE(server.SawAuth());
    EXPECT_EQ(server.MessagesAccepted(), 0);
}

// A contact name with CR, ESC and BEL must be printed with \r and \x.. escapes instead of the raw
// bytes. The subject is set to plain "Hi" for this run.
TEST_F(ToolSend, ContactNamesReachTheTerminalWithTheirControlCharactersEscaped) {
    ScriptedSmtpServer server({});
    QStringList args = common(server.Port()) + QStringList{"--contact", "Eve\r\x1b]0;owned\x07\x1b[2J||eve@example.com"};
    args[args.indexOf("--subject") + 1] = "Hi";
    const ToolRun r = tool(args, "secret\n");
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "sent: Eve\\r\\x1b]0;owned\\x07\\x1b[2J <eve@example.com>\n");
}

// Each case must be refused with code 2, and the password fed on stdin must never show up on
// stderr. No server runs for these cases.
TEST_F(ToolSend, BadArgumentsExitWithTwo) {
    QStringList noFrom = common(25);
    noFrom.remove(noFrom.indexOf("--from"), 2);
    QStringList badPort = common(25);
    badPort[badPort.indexOf("--port") + 1] = "smtp";
    // The cases cover: no arguments, no --from, a non-numeric port, port 70000, and contacts with
    // only one "|" or an empty name. They also cover an unknown option, --ticked without contacts,
    // a second --server and --attach without a value. Then come --attach-cards values other than
    // the exact lower-case words, an empty or repeated or missing value, and a password file that
    // does not exist.
    const QList<QStringList> cases = {
        {},
        noFrom,
        badPort,
        common(70000),
        common(25) + QStringList{"--contact", "Ann|ann@example.com"},
        common(25) + QStringList{"--contact", "|x|ann@example.com"},
        common(25) + QStringList{"--bcc", "x@y.z"},
        common(25) + QStringList{"--ticked"},
        common(25) + QStringList{"--server", "127.0.0.2"},
        common(25) + QStringList{"--attach"},
        common(25) + QStringList{"--attach-cards", "exe"},
        common(25) + QStringList{"--attach-cards", "Both"},
        common(25) + QStringList{"--attach-cards", ""},
        common(25) + QStringList{"--attach-cards", "web", "--attach-cards", "web"},
        common(25) + QStringList{"--attach-cards"},
        QStringList(common(25)).replaceInStrings(QRegularExpression("^-$"), d.filePath("no-such-password-file")),
    };
    for (const QStringList& args : cases) {
        const ToolRun r = tool(args, "secret\n");
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        EXPECT_FALSE(r.err.contains("secret"));
    }
}
