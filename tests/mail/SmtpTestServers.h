#pragma once
// SMTP servers on loopback for the mail tests: the real one (aiosmtpd, run by the system's
// Python) and a small scripted one of our own that plays the faults.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <thread>

namespace velmora::test {

// A certificate for "localhost" and 127.0.0.1, made now; it is also the only trusted authority.
struct TestCertificate {
    QString certFile;
    QString keyFile;
};
bool MakeTestCertificate(const QString& folder, TestCertificate* out, QString* error);

// A received message as the real server kept it.
struct ReceivedMail {
    QByteArray raw;
    QJsonObject info;  // mail_from, rcpt_tos, tls, login, subject, to, body, attachments
    QList<QByteArray> attachments;
};

class AiosmtpdServer {
public:
    // Why the server cannot run here (no system Python with aiosmtpd); empty when it can.
    static QString Unavailable();
    // withTls: STARTTLS required before the login, with a certificate made for this server.
    explicit AiosmtpdServer(bool withTls, const QString& user = QStringLiteral("sender"),
                            const QString& password = QStringLiteral("secret"), bool keepMessages = true);
    ~AiosmtpdServer();
    bool Started() const { return port_ > 0; }
    int Port() const { return port_; }
    QString CaFile() const { return cert_.certFile; }
    QString Error() const { return error_; }
    QList<ReceivedMail> Received() const;

private:
    QTemporaryDir dir_;
    TestCertificate cert_;
    QProcess process_;
    int port_ = 0;
    QString error_;
};

class ScriptedSmtpServer {
public:
    struct Script {
        QByteArray authMechanisms = "LOGIN PLAIN";  // empty: no AUTH line at all
        int refuseRecipientOfMessage = -1;            // 0-based message number
        int dropDuringDataOfMessage = -1;             // closes after the first bytes of its data
        int slowDataOfMessage = -1;                   // reads this message's data slowly
        // A message whose data holds this text is refused for its content, as the large mail
        // services refuse an attached program: "554 5.7.1 ...".
        QByteArray refuseDataContaining;
        // The answer to a login instead of "235 accepted".
        QByteArray loginReply;
    };
    explicit ScriptedSmtpServer(const Script& script);
    ~ScriptedSmtpServer();
    int Port() const { return port_; }

    int MessagesAccepted() const;
    int MessagesRefused() const;
    QList<QByteArray> Messages() const;
    bool SawAuth() const;
    QByteArray LoginUser() const;
    QByteArray LoginPassword() const;

private:
    void serve();
    void session(int fd);

    Script script_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    QList<QByteArray> messages_;
    int refused_ = 0;
    bool sawAuth_ = false;
    QByteArray user_, password_;
};

// A loopback port with nothing listening on it.
int UnusedLoopbackPort();

}  // namespace velmora::test
