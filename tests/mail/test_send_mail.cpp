// The mail run against real servers on loopback: aiosmtpd with STARTTLS and AUTH LOGIN for
// what arrives, our scripted server for the faults; the message builder's header safety; the
// progress figures; and the hand-off to the mail client through a stand-in xdg-email.

#include "SmtpTestServers.h"

#include "mail/MailClient.h"
#include "mail/MimeMessage.h"
#include "mail/SendMail.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Creates or truncates the file and writes the bytes. Because ASSERT_TRUE sits in a void helper, a
// failed open returns only from this helper. The calling test is marked failed but keeps running.
void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Each byte comes from bounded(256), so it lies in 0..255. Values such as zero, CR, LF and the dot
// byte turn up freely, which tests the transfer against arbitrary content.
QByteArray randomBytes(int n) {
    QByteArray b(n, '\0');
    for (char& c : b) c = char(QRandomGenerator::global()->bounded(256));
    return b;
}

// Collects every notice a MailRun reports, in the order reported. It also holds the shared mail
// list, so tests can read the Sent and WebCardOnly flags the run set on each mail.
struct RunResult {
    QList<MailNotice> notices;
    std::shared_ptr<TMailList> mails;
    // Requires at least one notice.
    const MailNotice& last() const { return notices.last(); }
    // Keeps only the notices of one message kind, in their order. For example, of(WM_MAILBEGIN)
    // gives one entry per mail attempt.
    QList<MailNotice> of(int message) const {
        QList<MailNotice> out;
        for (const MailNotice& n : notices)
            if (n.message == message) out << n;
        return out;
    }
};

// Execute runs the whole mail run before returning. That is why the callback can capture r by
// reference and r can be returned afterwards. The mail list is copied into a shared_ptr that both
// the run and the result hold.
RunResult run(const SmtpAccount& account, const TMailList& mails, const QString& from = "me@velmora.test") {
    RunResult r;
    r.mails = std::make_shared<TMailList>(mails);
    MailRun mailRun({account, from}, r.mails, [&](const MailNotice& n) { r.notices << n; });
    mailRun.Execute();
    return r;
}

// The fixed credentials sender/secret are what the fault tests later expect the scripted server to
// have received. caFile stays empty unless a test passes the server's CA file.
SmtpAccount loopback(int port, const QString& caFile = {}) {
    SmtpAccount a;
    a.server = "127.0.0.1";
    a.port = port;
    a.user = "sender";
    a.password = "secret";
    a.caFile = caFile;
    return a;
}

// Looks only at the text before the first blank line (CRLF CRLF). Splitting on LF leaves each
// line's CR, which trimmed() removes. The first line starting with "Name: " wins, and folded
// continuation lines are not joined.
QByteArray headerValue(const QByteArray& raw, const QByteArray& name) {
    const QByteArray head = raw.left(raw.indexOf("\r\n\r\n"));
    for (const QByteArray& line : head.split('\n'))
        if (line.startsWith(name + ": ")) return line.mid(name.size() + 2).trimmed();
    return {};
}

}  // namespace

// With the second argument false, these count as local: loopback literals (any 127.x address, ::1
// with or without brackets, the v4-mapped 127 form) and "localhost" in any letter case, with or
// without a trailing dot. Subdomains of localhost, names merely containing such text, other
// addresses and the empty host are not local. With true, every host is allowed.
TEST(PlainLogin, OnlyForThisMachineUnlessTheUserAllowsIt) {
    const struct {
        const char* host;
        bool local;
    } cases[] = {
        {"127.0.0.1", true},          {"127.5.5.5", true},         {"::1", true},
        {"[::1]", true},              {"::ffff:127.0.0.1", true},  {"localhost", true},
        {"LocalHost.", true},         {"smtp.localhost", false},    {"mail.example.com", false},  // resolves elsewhere
        {"localhost.example.com", false}, {"127.0.0.1.example.com", false}, {"10.0.0.1", false},
        {"128.0.0.1", false},         {"::2", false},              {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlainLoginAllowed(c.host, false), c.local) << c.host;
        EXPECT_TRUE(PlainLoginAllowed(c.host, true)) << c.host;
    }
}

// The mail figure is written/size as a percent. The run figure is (index + written/size)/count.
// Exact halves go to the even neighbour. For example, 50/100 at index 1 of 4 gives (1 + 0.5)/4 =
// 37.5, which becomes 38, while index 0 gives 12.5, which becomes 12. Likewise 1/8 = 12.5 becomes
// 12 and 3/8 = 37.5 becomes 38.
TEST(MailProgress, FiguresRoundHalvesToTheEvenNeighbour) {
    const struct {
        qint64 written, size;
        int index, count, mail, run;
    } cases[] = {
        {50, 100, 1, 4, 50, 38},   // 37.5
        {50, 100, 0, 4, 50, 12},   // 12.5
        {50, 100, 2, 4, 50, 62},   // 62.5
        {100, 100, 3, 4, 100, 100}, {1, 8, 0, 1, 12, 12}, {3, 8, 0, 1, 38, 38},
        {5, 8, 0, 1, 62, 62},      {1, 3, 0, 1, 33, 33}, {0, 10, 0, 2, 0, 0},
    };
    for (const auto& c : cases) {
        const MailPercents p = MailProgressPercents(c.written, c.size, c.index, c.count);
        EXPECT_EQ(p.mail, c.mail) << c.written << "/" << c.size;
        EXPECT_EQ(p.run, c.run) << c.written << "/" << c.size << " mail " << c.index << " of " << c.count;
    }
}

// The attachment's file name, the subject and the addresses below all carry CR or LF, aimed at
// forging new header lines.
TEST(MimeMessage, NoLineBreakFromASubjectNameOrAddressReachesAHeader) {
    QTemporaryDir d;
    const QString card = d.filePath("Card Ann\r\nX-Evil: 1.exe");
    put(card, "MZ card");
    MimeMessageInput in{"me@velmora.test", {"ann@example.com"}, "Hi\r\nBcc: victim@example.com\nX: y", "Body\n", {card}};
    QByteArray m;
    QString error;
    ASSERT_TRUE(BuildMimeMessage(in, NewMimeMessageStamp(in.from), &m, &error)) << error.toStdString();
    // Together, the two counts prove that every LF belongs to a CRLF pair and every CR does too.
    EXPECT_EQ(m.count("\r\n"), m.count('\n'));  // no bare line feed
    EXPECT_EQ(m.count("\r\n"), m.count('\r'));  // no bare carriage return
    for (const QByteArray& line : m.split('\n')) {
        EXPECT_FALSE(line.startsWith("Bcc:")) << line.constData();
        EXPECT_FALSE(line.startsWith("X-Evil:")) << line.constData();
        EXPECT_FALSE(line.startsWith("X: ")) << line.constData();
    }
    // Each CR and each LF becomes a single space. The CRLF after "Hi" therefore leaves two spaces,
    // and the lone LF before "X:" leaves one.
    EXPECT_EQ(headerValue(m, "Subject"), "Hi  Bcc: victim@example.com X: y");

    // Addresses with an embedded line break, a stray angle bracket, a space, or a missing local
    // part or domain are refused, both as recipient and as sender.
    for (const char* bad : {"ann@example.com\r\nRCPT TO:<x@y.z>", "ann@example.com>", "ann example@x.y", "@x.y", "ann@"}) {
        MimeMessageInput to = in;
        to.to = {bad};
        EXPECT_FALSE(BuildMimeMessage(to, NewMimeMessageStamp(in.from), &m, &error)) << bad;
        MimeMessageInput from = in;
        from.from = bad;
        EXPECT_FALSE(BuildMimeMessage(from, NewMimeMessageStamp(in.from), &m, &error)) << bad;
    }
    // An attachment that cannot be read makes building fail, rather than producing a mail without
    // it.
    MimeMessageInput missing = in;
    missing.attachments = {d.filePath("gone.exe")};
    EXPECT_FALSE(BuildMimeMessage(missing, NewMimeMessageStamp(in.from), &m, &error));
}

// A mail client offers to open a web card in the browser only when it comes as a web page.
TEST(MimeMessage, WebPagesGoAsHtmlAndEverythingElseAsBytes) {
    // The type follows the final extension, and .html/.htm match in any letter case. A file named
    // just "html", or one ending in .html.exe, goes as plain bytes.
    QTemporaryDir d;
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"Card Ann.html", "text/html; charset=UTF-8"},  {"page.HTM", "text/html; charset=UTF-8"},
        {"Card Ann.exe", "application/octet-stream"},   {"notes.txt", "application/octet-stream"},
        {"html", "application/octet-stream"},           {"Card Ann.html.exe", "application/octet-stream"},
    };
    QStringList files;
    for (const auto& c : cases) {
        put(d.filePath(c.name), "<p>x</p>");
        files << d.filePath(c.name);
    }
    QByteArray m;
    QString error;
    ASSERT_TRUE(BuildMimeMessage({"me@velmora.test", {"ann@example.com"}, "s", "b", files}, NewMimeMessageStamp("me@velmora.test"), &m, &error));
    // Each attachment's header must match exactly, with the quoted name keeping its spaces and the
    // line ending in CRLF.
    for (const auto& c : cases)
        EXPECT_TRUE(m.contains(QByteArray("Content-Type: ") + c.type + "; name=\"" + c.name + "\"\r\n")) << c.name;
}

// A refused login, a refused connection and a server without AUTH each say what happened, and
// none of them the password, even when the server quotes it back.
TEST(MailRun, FailuresSayWhatHappenedButNeverThePassword) {
    const QByteArray password = "open-sesame-42";
    // The refusal reply quotes the password both base64-encoded, as AUTH LOGIN sends it, and in
    // plain text. The checks below therefore prove that the detail keeps the reply text but drops
    // both forms.
    ScriptedSmtpServer quoting({"LOGIN", -1, -1, -1, {}, "535 5.7.8 Authentication failed for " + password.toBase64() + " (" + password + ")"});
    ScriptedSmtpServer noAuth({"", -1, -1});
    const struct {
        const char* name;
        int port;
        SmtpFailure failure;
        const char* said;
    } cases[] = {
        {"login refused", quoting.Port(), SmtpFailure::LoginRefused, "535 5.7.8 Authentication failed"},
        {"no AUTH", noAuth.Port(), SmtpFailure::NoLogin, "offers no login at all"},
        {"nothing listening", UnusedLoopbackPort(), SmtpFailure::Connect, "onnect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpAccount account = loopback(c.port);
        account.password = QString::fromLatin1(password);
        // The last TMailInfo field is the contact index. Other tests see it come back as lParam of
        // the mail's notices.
        const RunResult r = run(account, {TMailInfo{"a@example.com", "s", "b", {}, 0}});
        ASSERT_EQ(r.last().message, WM_MAILRUNFAILED);
        EXPECT_EQ(r.last().failure, c.failure);
        const QString detail = r.last().detail;
        EXPECT_TRUE(detail.contains(QLatin1String(c.said))) << detail.toStdString();
        EXPECT_FALSE(detail.contains(QString::fromLatin1(password))) << detail.toStdString();
        EXPECT_FALSE(detail.contains(QString::fromLatin1(password.toBase64()))) << detail.toStdString();
    }
}

TEST(MailRun, RealServerRefusingTheLoginIsQuoted) {
    // Unavailable() returns a reason when the real server cannot be started here, and the test is
    // then skipped.
    if (const QString why = AiosmtpdServer::Unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    AiosmtpdServer real(false);
    ASSERT_TRUE(real.Started()) << real.Error().toStdString();
    SmtpAccount wrong = loopback(real.Port());
    wrong.password = "not-the-secret";
    const RunResult r = run(wrong, {TMailInfo{"a@example.com", "s", "b", {}, 0}});
    EXPECT_EQ(r.last().failure, SmtpFailure::LoginRefused);
    // The detail is a fixed prefix followed by the server's own reply, starting with its 535 code.
    EXPECT_TRUE(r.last().detail.startsWith("the server refused the login: 535")) << r.last().detail.toStdString();
}

// A server that refuses a mail for the program it carries gets the same mail once more with the
// web card in the program card's place; a mail with no web card to fall back on fails as before.
TEST(MailRun, ContentRefusalGoesAgainWithTheWebCardAlone) {
    QTemporaryDir d;
    put(d.filePath("Card Ann.exe"), "MZ program");
    put(d.filePath("Card Ann.html"), "<!DOCTYPE html><p>Ann</p>");
    put(d.filePath("Card Bob.exe"), "MZ program");
    put(d.filePath("notes.txt"), "shared");
    ScriptedSmtpServer server({"LOGIN", -1, -1, -1, ".exe\""});
    // Contact index 4 lets the test recognise Ann's notices, including those of the retried
    // attempt.
    TMailInfo ann{"ann@example.com", "s", "b", {d.filePath("Card Ann.exe"), d.filePath("notes.txt")}, 4};
    ann.ProgramCard = d.filePath("Card Ann.exe");
    ann.WebCard = d.filePath("Card Ann.html");
    TMailInfo carl{"carl@example.com", "s", "b", {d.filePath("notes.txt")}, 5};
    const RunResult r = run(loopback(server.Port()), {ann, carl});

    ASSERT_EQ(r.last().message, WM_MAILRUNDONE) << r.last().detail.toStdString();
    // Ann's mail counts as sent once the retry is accepted, and is flagged WebCardOnly. Carl has
    // no program card, so his mail goes through on the first try.
    EXPECT_TRUE(r.mails->at(0).Sent && r.mails->at(0).WebCardOnly);
    EXPECT_TRUE(r.mails->at(1).Sent && !r.mails->at(1).WebCardOnly);
    // The one refusal is Ann's first attempt, the one carrying the program card.
    EXPECT_EQ(server.MessagesRefused(), 1);
    const QList<QByteArray> got = server.Messages();
    ASSERT_EQ(got.size(), 2);
    EXPECT_FALSE(got[0].contains("Card Ann.exe"));
    EXPECT_TRUE(got[0].contains("Content-Type: text/html; charset=UTF-8; name=\"Card Ann.html\""));
    EXPECT_LT(got[0].indexOf("Card Ann.html"), got[0].indexOf("notes.txt"));  // in the program card's place
    // Ann's mail began twice, the second time as the web card alone; the row hears of both.
    const QList<MailNotice> begins = r.of(WM_MAILBEGIN), ends = r.of(WM_MAILEND);
    // There are three attempts: Ann refused, Ann again with the web card, then Carl. Each of them
    // gets a begin and an end notice.
    ASSERT_EQ(begins.size(), 3);
    ASSERT_EQ(ends.size(), 3);
    EXPECT_EQ(begins[1].lParam, 4);
    EXPECT_TRUE(!ends[0].webCardOnly && ends[1].webCardOnly && !ends[2].webCardOnly);

    TMailInfo bob{"bob@example.com", "s", "b", {d.filePath("Card Bob.exe")}, 6};
    bob.ProgramCard = d.filePath("Card Bob.exe");
    // Bob has a program card but no web card, so the refusal ends the run. There is a single
    // begin, and the failure carries the server's 554 reply. The refusal count on the same server
    // rises to 2.
    const RunResult noWebCard = run(loopback(server.Port()), {bob});
    ASSERT_EQ(noWebCard.last().message, WM_MAILRUNFAILED);
    EXPECT_EQ(noWebCard.last().failure, SmtpFailure::ContentRefused);
    EXPECT_TRUE(noWebCard.last().detail.contains("554 5.7.1")) << noWebCard.last().detail.toStdString();
    EXPECT_EQ(noWebCard.of(WM_MAILBEGIN).size(), 1);
    EXPECT_EQ(server.MessagesRefused(), 2);
}

TEST(MailRun, RealServerReceivesEveryMailByteForByteOverStartTls) {
    if (const QString why = AiosmtpdServer::Unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    AiosmtpdServer server(true);
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    QTemporaryDir d;
    // At 300 KiB, the card alone is large enough to be reported in several progress steps.
    const QByteArray cardBytes = randomBytes(300 * 1024);
    // Lines holding a lone dot, or starting with dots, check SMTP dot-stuffing. An unstuffed lone
    // "." would end the DATA section early.
    const QByteArray notes = "line one\r\n.\r\n..two dots\r\nend";
    const QByteArray photo = randomBytes(5000);
    put(d.filePath("Card Ann.exe"), cardBytes);
    put(d.filePath("notes.txt"), notes);
    put(d.filePath("Fotó ü.jpg"), photo);

    TMailInfo ann{"ann@example.com", "Card for Ann", "Hello Ann\r\n.\r\n.leading dot\r\n\r\nBye\r\n",
                  {d.filePath("Card Ann.exe"), d.filePath("notes.txt"), d.filePath("Fotó ü.jpg")}, 3};
    // Two comma-separated addresses in To must become two separate recipients on the server side.
    TMailInfo bob{"bob@example.com, carl@example.com", "Grüße, Bob – ünïcödé", "Hallo Bob, schöne Grüße\r\n", {d.filePath("notes.txt")}, 5};
    // Passing the server's CA file lets the STARTTLS certificate verify.
    const RunResult r = run(loopback(server.Port(), server.CaFile()), {ann, bob});

    ASSERT_EQ(r.last().message, WM_MAILRUNDONE) << r.last().detail.toStdString();
    EXPECT_TRUE(r.mails->at(0).Sent && r.mails->at(1).Sent);
    const QList<MailNotice> begins = r.of(WM_MAILBEGIN), ends = r.of(WM_MAILEND);
    ASSERT_EQ(begins.size(), 2);
    ASSERT_EQ(ends.size(), 2);
    // In begin and end notices, wParam is the mail's position in the list and lParam is its
    // contact index.
    EXPECT_EQ(std::make_pair(begins[0].wParam, begins[0].lParam), std::make_pair(qint64(0), qint64(3)));
    EXPECT_EQ(std::make_pair(ends[1].wParam, ends[1].lParam), std::make_pair(qint64(1), qint64(5)));
    // Progress of the first mail ends at 100 and 50; the run ends at 100.
    QList<MailNotice> progress = r.of(WM_MAILPROGRESS);
    ASSERT_GE(progress.size(), 4);  // the card alone makes several chunks
    EXPECT_EQ(progress.last().wParam, 100);
    EXPECT_EQ(progress.last().lParam, 100);
    bool sawHalfway = false;
    for (const MailNotice& p : progress) sawHalfway |= (p.wParam == 100 && p.lParam == 50);
    EXPECT_TRUE(sawHalfway);

    const QList<ReceivedMail> got = server.Received();
    ASSERT_EQ(got.size(), 2);
    const ReceivedMail& a = got[0];
    EXPECT_TRUE(a.info["tls"].toBool());
    EXPECT_EQ(a.info["login"].toString(), "sender");
    EXPECT_EQ(a.info["mail_from"].toString(), "me@velmora.test");
    EXPECT_EQ(a.info["rcpt_tos"].toArray(), QJsonArray({"ann@example.com"}));
    EXPECT_EQ(a.info["subject"].toString(), "Card for Ann");
    // Line endings are folded to LF before the body is compared.
    EXPECT_EQ(a.info["body"].toString().replace("\r\n", "\n"), QString("Hello Ann\n.\n.leading dot\n\nBye\n"));
    EXPECT_EQ(a.info["attachments"].toArray(), QJsonArray({"Card Ann.exe", "notes.txt", "Fotó ü.jpg"}));
    ASSERT_EQ(a.attachments.size(), 3);
    // Comparing with EXPECT_TRUE means a mismatch reports no payload, instead of printing 300 KiB.
    EXPECT_TRUE(a.attachments[0] == cardBytes);
    EXPECT_EQ(a.attachments[1], notes);
    EXPECT_TRUE(a.attachments[2] == photo);

    const ReceivedMail& b = got[1];
    EXPECT_EQ(b.info["rcpt_tos"].toArray(), QJsonArray({"bob@example.com", "carl@example.com"}));
    EXPECT_EQ(b.info["subject"].toString(), QString("Grüße, Bob – ünïcödé"));
    EXPECT_EQ(b.info["body"].toString().replace("\r\n", "\n"), QString("Hallo Bob, schöne Grüße\n"));

    // What arrived is exactly what the builder makes with the same date, id and boundary.
    for (int i = 0; i < 2; ++i) {
        const TMailInfo& m = r.mails->at(i);
        MimeMessageStamp stamp;
        stamp.date = QDateTime::fromString(QString::fromLatin1(headerValue(got[i].raw, "Date")), Qt::RFC2822Date);
        // mid(1).chopped(1) strips the angle brackets around the id.
        stamp.messageId = QString::fromLatin1(headerValue(got[i].raw, "Message-ID")).mid(1).chopped(1);
        const QRegularExpression boundary("boundary=\"([^\"]+)\"");
        // Takes the first boundary parameter found in the raw message.
        stamp.boundary = boundary.match(QString::fromLatin1(got[i].raw)).captured(1);
        QByteArray expected;
        QString error;
        ASSERT_TRUE(BuildMimeMessage({"me@velmora.test", SplitAddresses(m.To), m.Subject, m.Body, m.Attachments}, stamp,
                                     &expected, &error));
        EXPECT_TRUE(got[i].raw == expected) << "mail " << i;
    }
}

TEST(MailRun, UnverifiableCertificateEndsTheRunBeforeThePasswordIsSent) {
    if (const QString why = AiosmtpdServer::Unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    AiosmtpdServer server(true);
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    // With no CA file on the account and SSL_CERT_FILE removed, the server's certificate cannot be
    // verified. The failure must then be Tls and nothing may arrive. The variable stays unset for
    // the rest of the process.
    qunsetenv("SSL_CERT_FILE");
    TMailInfo m{"ann@example.com", "s", "b", {}, 0};
    const RunResult r = run(loopback(server.Port()), {m});
    ASSERT_EQ(r.last().message, WM_MAILRUNFAILED);
    EXPECT_EQ(r.last().failure, SmtpFailure::Tls);
    EXPECT_TRUE(server.Received().isEmpty());
}

TEST(MailRun, FaultsStopTheRunAtTheFailingMail) {
    QTemporaryDir d;
    put(d.filePath("big.bin"), randomBytes(400 * 1024));  // still being written when the server drops
    TMailList three;
    for (int i = 0; i < 3; ++i)
        three << TMailInfo{QString("c%1@example.com").arg(i), "s", "b", {d.filePath("big.bin")}, 10 + i};

    const struct {
        const char* name;
        ScriptedSmtpServer::Script script;
        bool requireTls;
        SmtpFailure failure;
        int failedMail, begins, accepted;
        bool loggedIn;
    } cases[] = {
        {"no LOGIN offered", {"PLAIN CRAM-MD5", -1, -1}, false, SmtpFailure::NoLogin, 0, 0, 0, false},
        {"no AUTH at all", {"", -1, -1}, false, SmtpFailure::NoLogin, 0, 0, 0, false},
        {"second recipient refused", {"LOGIN", 1, -1}, false, SmtpFailure::Recipient, 1, 1, 1, true},
        {"dropped in second data", {"LOGIN", -1, 1}, false, SmtpFailure::Transfer, 1, 2, 1, true},
        {"no encryption when it is demanded", {"LOGIN", -1, -1}, true, SmtpFailure::PlainLogin, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSmtpServer server(c.script);
        SmtpAccount account = loopback(server.Port());
        account.requireTls = c.requireTls;
        const RunResult r = run(account, three);
        ASSERT_EQ(r.last().message, WM_MAILRUNFAILED);
        // Exactly one failure notice, and no done notice.
        EXPECT_EQ(r.of(WM_MAILRUNFAILED).size(), 1);
        EXPECT_TRUE(r.of(WM_MAILRUNDONE).isEmpty());
        EXPECT_EQ(r.last().failure, c.failure) << r.last().detail.toStdString();
        EXPECT_EQ(r.last().wParam, c.failedMail);
        // A failure before the first mail names no contact yet: ContactIndex is still 0.
        EXPECT_EQ(r.last().lParam, c.loggedIn ? 10 + c.failedMail : 0);
        EXPECT_EQ(r.of(WM_MAILBEGIN).size(), c.begins);
        EXPECT_EQ(server.MessagesAccepted(), c.accepted);
        // Sent is set on exactly the first c.accepted mails, the ones the server took.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(r.mails->at(i).Sent, i < c.accepted);
        if (c.loggedIn) {
            EXPECT_EQ(server.LoginUser(), "sender");
            EXPECT_EQ(server.LoginPassword(), "secret");
        } else {
            // When the run stopped before logging in, no password reached the server.
            EXPECT_TRUE(server.LoginPassword().isEmpty());
        }
    }
}

TEST(MailRun, NoServerThereFailsAtOnce) {
    const RunResult r = run(loopback(UnusedLoopbackPort()), {TMailInfo{"a@example.com", "s", "b", {}, 7}});
    // Nothing precedes the failure, not even a begin notice. It names mail 0 and contact 0.
    ASSERT_EQ(r.notices.size(), 1);
    EXPECT_EQ(r.last().message, WM_MAILRUNFAILED);
    EXPECT_EQ(r.last().failure, SmtpFailure::Connect);
    EXPECT_EQ(std::make_pair(r.last().wParam, r.last().lParam), std::make_pair(qint64(0), qint64(0)));
}

TEST(MailRun, EmptyListLogsInAndSendsNothing) {
    ScriptedSmtpServer server({});
    SmtpAccount account = loopback(server.Port());
    account.server = "localhost";  // held to the loopback addresses, whatever a resolver says
    const RunResult r = run(account, {});
    // An empty list still connects and logs in, as the login user recorded below shows. The only
    // notice is the done notice.
    ASSERT_EQ(r.notices.size(), 1);
    EXPECT_EQ(r.last().message, WM_MAILRUNDONE);
    EXPECT_EQ(server.LoginUser(), "sender");
    EXPECT_EQ(server.MessagesAccepted(), 0);
}

// SetUp writes a shell script named xdg-email into a temporary directory and puts that directory
// first on PATH. The script writes each argument, ended by a NUL byte, to the file named in
// ARGV_FILE, then exits with FAKE_EXIT, or 0 if that is unset. TearDown restores PATH and clears
// FAKE_EXIT, but leaves ARGV_FILE set.
class MailClientTest : public ::testing::Test {
protected:
    QTemporaryDir bin;
    // Captured when the fixture object is constructed, which happens before SetUp changes PATH.
    QByteArray oldPath = qgetenv("PATH");
    void SetUp() override {
        put(bin.filePath("xdg-email"), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$ARGV_FILE\"\n"
                                       "exit ${FAKE_EXIT:-0}\n");
        // The script needs the owner execute bit to be run as a program.
        QFile::setPermissions(bin.filePath("xdg-email"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", bin.path().toLocal8Bit() + ":/usr/bin:/bin");
        qputenv("ARGV_FILE", bin.filePath("argv").toLocal8Bit());
    }
    void TearDown() override {
        qputenv("PATH", oldPath);
        qunsetenv("FAKE_EXIT");
    }
    // Each argument ends with a NUL, so split leaves a trailing empty piece, which removeLast
    // drops. An empty file likewise gives an empty list, and a missing file returns one at once.
    QStringList argv() {
        QFile f(bin.filePath("argv"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList out;
        const QByteArray all = f.readAll();
        for (const QByteArray& a : all.split('\0')) out << QString::fromUtf8(a);
        out.removeLast();
        return out;
    }
};

// Keys match in any letter case, and the first "to" wins over the later one. The arguments come in
// this order: --utf8, subject, body, attachments by index, then the recipient last. The subject's
// shell syntax must arrive as one literal argument, and no file "pwned" may be created.
TEST_F(MailClientTest, HandsOverRecipientSubjectBodyAndFilesInOrder) {
    const QString subject = "Hi $(touch pwned) `id` ; Ann";
    const QStringList pairs{"To=ann@example.com", "subject=" + subject, "body=Line 1\r\nLine 2=two\r\n",
                            "attachment0=/cards/Card Ann.exe", "attachment1=/tmp/a b.txt", "ATTACHMENT2=/tmp/c.jpg",
                            "to=second@example.com"};
    // The return value is the script's exit status.
    EXPECT_EQ(MailClientSend(1, pairs), 0u);
    EXPECT_EQ(argv(), QStringList({"--utf8", "--subject", subject, "--body", "Line 1\r\nLine 2=two\r\n", "--attach",
                                   "/cards/Card Ann.exe", "--attach", "/tmp/a b.txt", "--attach", "/tmp/c.jpg",
                                   "ann@example.com"}));
    EXPECT_FALSE(QFile::exists("pwned"));
}

TEST_F(MailClientTest, AttachmentListEndsAtTheFirstGapAndEmptyFieldsAreLeftOut) {
    // The empty "to" is dropped. The empty attachment1 ends the attachment list, so attachment2 is
    // never passed.
    EXPECT_EQ(MailClientSend(0, {"to=", "attachment0=/a", "attachment1=", "attachment2=/c"}), 0u);
    EXPECT_EQ(argv(), QStringList({"--utf8", "--attach", "/a"}));
}

TEST_F(MailClientTest, AnAddresseeThatCouldActAsAnOptionOrUriIsLeftOut) {
    // Addressees starting with "-", written as a mailto URI, or carrying "?" or "&" are left out
    // entirely, leaving only the subject.
    for (const char* to : {"--attach=/etc/passwd", "mailto:a@b.cd?attach=/etc/passwd", "a@b.cd?attach=/x", "a@b.cd&cc=x@y.z"}) {
        EXPECT_EQ(MailClientSend(0, {QString("to=") + to, "subject=s"}), 0u);
        EXPECT_EQ(argv(), QStringList({"--utf8", "--subject", "s"})) << to;
    }
}

TEST_F(MailClientTest, ResultTellsWhetherTheMailWasHandedOver) {
    // The exit status 4 is passed back as the result. With PATH naming a directory that does not
    // exist, xdg-email cannot be found and the result is MailClientUnavailable.
    qputenv("FAKE_EXIT", "4");
    EXPECT_EQ(MailClientSend(0, {"to=a@b.cd"}), 4u);
    qputenv("PATH", QDir(bin.path()).filePath("nothing-here").toLocal8Bit());
    EXPECT_EQ(MailClientSend(0, {"to=a@b.cd"}), MailClientUnavailable);
}

int main(int argc, char** argv) {
    // The application object exists for the whole test run and is created before gtest reads its
    // flags.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
