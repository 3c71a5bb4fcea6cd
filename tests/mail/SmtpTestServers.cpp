/*
 * Runs two kinds of loopback SMTP server for the mail tests and makes the certificate that TLS
 * needs. AiosmtpdServer starts smtp_server.py under the system Python in a child process, learns
 * its port from a "PORT n" line on standard output, and later reads back what that script wrote
 * into its temporary folder. ScriptedSmtpServer listens on a kernel-chosen loopback port and
 * serves one connection at a time on its own thread, following a Script that says which message to
 * refuse, drop or read slowly. Everything that thread records goes under mutex_, and the getters
 * read it under the same lock. UnusedLoopbackPort gives a port on which a connection fails.
 */
#include "SmtpTestServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::test {

namespace {

// Used both to test whether Python is there and to run the server, so the check in Unavailable
// covers the interpreter that is later started.
const char* const SystemPython = "/usr/bin/python3";

// Built from the VELMORA_SOURCE_DIR environment variable, so the tests find the script wherever
// the build tree lies.
QString serverScript() {
    return qEnvironmentVariable("VELMORA_SOURCE_DIR") + QStringLiteral("/tests/mail/smtp_server.py");
}

}  // namespace

// Fills both paths in *out before running openssl, so they are set even when it fails; error is
// written only on failure.
bool MakeTestCertificate(const QString& folder, TestCertificate* out, QString* error) {
    out->certFile = folder + QStringLiteral("/cert.pem");
    out->keyFile = folder + QStringLiteral("/key.pem");
    QProcess p;
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
             QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"),
             QStringLiteral("-keyout"), out->keyFile, QStringLiteral("-out"), out->certFile});
    // A timeout after 60 s counts as a failure just as a non-zero exit does, and openssl's stderr
    // becomes the message.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        *error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

// Returns a reason as text rather than a bool, so a test can show it when it skips; an empty
// QString means the server can run.
QString AiosmtpdServer::Unavailable() {
    if (!QFileInfo(QString::fromLatin1(SystemPython)).isExecutable()) return QStringLiteral("no /usr/bin/python3");
    QProcess p;
    // Importing the module in a short-lived interpreter is the check: a missing module makes
    // python3 exit non-zero.
    p.start(QString::fromLatin1(SystemPython), {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return QStringLiteral("python3-aiosmtpd is not installed");
    return {};
}

// Any failure returns early with port_ still 0, so Started() is false and Error() says why. The
// output folder and the certificate both live in dir_, which is removed with the object.
AiosmtpdServer::AiosmtpdServer(bool withTls, const QString& user, const QString& password, bool keepMessages) {
    QStringList args{serverScript(), QStringLiteral("--user"), user, QStringLiteral("--password"), password};
    // Without --out the script is given no folder, and Received() then finds no 000.json and
    // returns an empty list.
    if (keepMessages) args << QStringLiteral("--out") << dir_.path();
    if (withTls) {
        if (!MakeTestCertificate(dir_.path(), &cert_, &error_)) return;
        args << QStringLiteral("--cert") << cert_.certFile << QStringLiteral("--key") << cert_.keyFile;
    }
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QString::fromLatin1(SystemPython), args);
    if (!process_.waitForStarted(10000)) {
        error_ = QStringLiteral("the server did not start");
        return;
    }
    // waitForReadyRead gives up after 20 s with no new output. canReadLine keeps the loop going
    // while whole lines are already buffered, so a "PORT" line that arrived along with other lines
    // is still found.
    while (process_.waitForReadyRead(20000) || process_.canReadLine()) {
        // Data came in but not a whole line yet: wait for more.
        if (!process_.canReadLine()) continue;
        const QByteArray line = process_.readLine().trimmed();
        if (line.startsWith("PORT ")) {
            // "PORT 40123" gives 40123.
            port_ = line.mid(5).toInt();
            return;
        }
    }
    error_ = QStringLiteral("the server gave no port: ") + QString::fromLocal8Bit(process_.readAllStandardError());
}

// Closes the child's standard input first and gives it 5 s to exit. Only after that is the process
// killed, with another 5 s wait so it is reaped before the QProcess goes.
AiosmtpdServer::~AiosmtpdServer() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

// Reads the numbered files in order, 000.json, 001.json and so on, and stops at the first number
// with no .json file.
QList<ReceivedMail> AiosmtpdServer::Received() const {
    QList<ReceivedMail> out;
    for (int n = 0;; ++n) {
        // Pads to three digits: n = 7 gives "/007", and n = 1000 gives "/1000".
        const QString base = dir_.path() + QStringLiteral("/%1").arg(n, 3, 10, QLatin1Char('0'));
        QFile json(base + QStringLiteral(".json"));
        if (!json.open(QIODevice::ReadOnly)) break;
        ReceivedMail m;
        m.info = QJsonDocument::fromJson(json.readAll()).object();
        QFile raw(base + QStringLiteral(".eml"));
        if (raw.open(QIODevice::ReadOnly)) m.raw = raw.readAll();
        // The attachment count comes from the JSON's "attachments" array. A missing .attK file
        // adds an empty entry, so the list index still matches K.
        for (int k = 0; k < m.info.value(QStringLiteral("attachments")).toArray().size(); ++k) {
            QFile a(base + QStringLiteral(".att%1").arg(k));
            m.attachments << (a.open(QIODevice::ReadOnly) ? a.readAll() : QByteArray());
        }
        out << m;
    }
    return out;
}

// Port 0 makes the kernel pick a free port, which getsockname then reads. If bind or listen fails,
// port_ stays 0 and no thread starts, so the destructor has nothing to join.
ScriptedSmtpServer::ScriptedSmtpServer(const Script& script) : script_(script) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 4) != 0) return;
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, after listenFd_ and port_ are set, because serve() reads them on the new
    // thread.
    thread_ = std::thread([this] { serve(); });
}

// stop_ is polled every 50 ms by serve() and by the session's line reader, so join returns within
// about one poll period after the current read.
ScriptedSmtpServer::~ScriptedSmtpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
}

int ScriptedSmtpServer::MessagesAccepted() const {
    std::lock_guard lock(mutex_);
    return int(messages_.size());
}

int ScriptedSmtpServer::MessagesRefused() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

QList<QByteArray> ScriptedSmtpServer::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

bool ScriptedSmtpServer::SawAuth() const {
    std::lock_guard lock(mutex_);
    return sawAuth_;
}

QByteArray ScriptedSmtpServer::LoginUser() const {
    std::lock_guard lock(mutex_);
    return user_;
}

QByteArray ScriptedSmtpServer::LoginPassword() const {
    std::lock_guard lock(mutex_);
    return password_;
}

// Handles one connection at a time: the next one waits in the listen backlog of 4 until session()
// returns and the socket is closed.
void ScriptedSmtpServer::serve() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 50 ms timeout, rather than blocking in accept, lets the loop see stop_.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        session(fd);
        ::close(fd);
    }
}

// message counts MAIL commands from -1, so the first MAIL makes it 0, matching the 0-based message
// numbers in Script.
void ScriptedSmtpServer::session(int fd) {
    QByteArray buffer;
    bool closed = false;
    bool inData = false;
    int message = -1;
    // One line, or the bytes there are when the peer has gone; polls so that a stop is seen.
    auto readLine = [&](QByteArray* line) {
        for (;;) {
            // Lines are split on CRLF only. A line sent with a bare LF stays in the buffer until a
            // CRLF arrives.
            const qsizetype eol = buffer.indexOf("\r\n");
            if (eol >= 0) {
                *line = buffer.left(eol);
                buffer.remove(0, eol + 2);
                return true;
            }
            // Returns false with partial bytes still in the buffer if the peer has gone or a stop
            // was asked for.
            if (closed || stop_) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char chunk[65536];
            // The slow message is read 4096 bytes at a time with a 20 ms pause after each read. 1
            // MiB of data then takes at least 256 reads, about 5 s.
            const bool slow = inData && message == script_.slowDataOfMessage;
            const ssize_t n = ::recv(fd, chunk, slow ? 4096 : sizeof chunk, 0);
            // Zero (an orderly close) and an error both end the session's reading for good.
            if (n <= 0) {
                closed = true;
                return false;
            }
            buffer.append(chunk, n);
            if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    // MSG_NOSIGNAL keeps a send to a peer that has gone from raising SIGPIPE, which would end the
    // test process.
    auto say = [&](const QByteArray& text) { ::send(fd, text.constData(), size_t(text.size()), MSG_NOSIGNAL); };

    say("220 scripted ESMTP\r\n");
    QByteArray line;
    while (readLine(&line)) {
        // Every command this server knows is four letters, so the first four characters,
        // upper-cased, choose the branch.
        const QByteArray verb = line.left(4).toUpper();
        if (verb == "EHLO") {
            QByteArray answer = "250-scripted\r\n";
            // With authMechanisms empty the EHLO answer has no AUTH line, so a client sees a
            // server without login.
            if (!script_.authMechanisms.isEmpty()) answer += "250-AUTH " + script_.authMechanisms + "\r\n";
            say(answer + "250 8BITMIME\r\n");
        } else if (verb == "HELO") {
            say("250 scripted\r\n");
        } else if (verb == "AUTH") {
            {
                std::lock_guard lock(mutex_);
                // Set before the mechanism is checked, so a refused AUTH PLAIN still counts as an
                // attempt.
                sawAuth_ = true;
            }
            if (!line.toUpper().startsWith("AUTH LOGIN")) {
                say("504 unsupported\r\n");
                continue;
            }
            // The user name and the password each come as one base64 line after a 334 prompt. A
            // peer that leaves during either ends the session.
            QByteArray user, password;
            say("334 VXNlcm5hbWU6\r\n");
            if (!readLine(&user)) break;
            say("334 UGFzc3dvcmQ6\r\n");
            if (!readLine(&password)) break;
            {
                std::lock_guard lock(mutex_);
                user_ = QByteArray::fromBase64(user);
                password_ = QByteArray::fromBase64(password);
            }
            // loginReply lets a test script a failure such as a 535. It gets the CRLF added here.
            say(script_.loginReply.isEmpty() ? QByteArray("235 accepted\r\n") : script_.loginReply + "\r\n");
        } else if (verb == "MAIL") {
            ++message;
            say("250 sender ok\r\n");
        } else if (verb == "RCPT") {
            // The whole message whose number matches is refused at every RCPT, and its MAIL is
            // still accepted.
            say(message == script_.refuseRecipientOfMessage ? "550 no such user\r\n" : "250 recipient ok\r\n");
        } else if (verb == "DATA") {
            say("354 go ahead\r\n");
            // The connection is dropped before any data is recorded, so this message never reaches
            // messages_.
            if (message == script_.dropDuringDataOfMessage) {
                // Take the first bytes of the data, then vanish with the rest unread.
                while (buffer.size() < 4096 && !closed) {
                    char chunk[4096];
                    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0) break;
                    buffer.append(chunk, n);
                }
                // Linger on with a zero timeout makes the close in serve() reset the connection
                // instead of ending it in order, so the client sees an abrupt failure in the
                // middle of DATA.
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                return;
            }
            QByteArray data;
            QByteArray dataLine;
            inData = true;
            // A line of a single dot ends the data. Any other line starting with a dot loses that
            // first dot, undoing the client's dot-stuffing, and each line gets its CRLF back.
            while (readLine(&dataLine) && dataLine != ".") {
                if (dataLine.startsWith('.')) dataLine.remove(0, 1);
                data += dataLine + "\r\n";
            }
            inData = false;
            // A peer that closed before the final dot leaves the message unrecorded.
            if (closed) break;
            // Matching is on the unstuffed data, so the text is found even where a line began with
            // a dot. A refused message goes only into refused_, not into messages_.
            if (!script_.refuseDataContaining.isEmpty() && data.contains(script_.refuseDataContaining)) {
                {
                    std::lock_guard lock(mutex_);
                    ++refused_;
                }
                say("554 5.7.1 Message refused: executable attachments are not accepted\r\n");
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                messages_ << data;
            }
            say("250 queued\r\n");
        } else if (verb == "QUIT") {
            say("221 bye\r\n");
            // Returning ends the session, and serve() closes the socket.
            return;
        } else if (verb == "NOOP" || verb == "RSET") {
            say("250 ok\r\n");
        } else {
            say("502 not implemented\r\n");
        }
    }
}

// Binds to port 0 only to learn a free port number, then closes the socket.
int UnusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);  // bound but never listening: connections are refused
    return ntohs(a.sin_port);
}

}  // namespace velmora::test
