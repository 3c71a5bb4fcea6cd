#pragma once
// The SMTP client of the mail run, over libcurl: one connection per run, logged in once with
// AUTH LOGIN, then one transfer per mail. The password goes only over TLS (STARTTLS, or TLS
// from the start on port 465, certificates verified) unless the server is on this machine or the
// user has allowed a plain login. Nothing here logs or prints; the password leaves this object
// only inside the encrypted (or local) SMTP session.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace velmora {

struct SmtpAccount {
    QString server;
    int port = 25;
    QString user;
    QString password;
    // Lets the password go to a server elsewhere without encryption.
    bool allowPlainLogin = false;
    // Demands TLS even from a server on this machine.
    bool requireTls = false;
    // Certificates to trust instead of the system's; empty: SSL_CERT_FILE when set, else the system's.
    QString caFile;
};

// Whether the host names this machine: an address in 127.0.0.0/8, ::1 (also IPv4-mapped), or
// "localhost". Decided from the text alone, so no answer of a name server can turn another
// machine into a "local" one; any other name counts as elsewhere, wherever it resolves.
bool IsLoopbackHost(const QString& host);
// Whether the password may go to host without encryption.
bool PlainLoginAllowed(const QString& host, bool allowPlainLogin);

enum class SmtpFailure {
    None,
    Connect,         // no connection, or the server's greeting failed
    PlainLogin,      // no encryption offered and a plain login is not allowed for this server
    Tls,             // the encrypted connection failed (certificate, handshake)
    NoLogin,         // the server offers no AUTH LOGIN
    LoginRefused,
    Sender,          // the envelope sender was refused
    Recipient,       // a recipient was refused
    Transfer,        // the connection broke or the server refused the message
    ContentRefused,  // the server refused the message for what it holds (a 5.7.x reply to its data)
    Message,         // the mail could not be made: an attachment that cannot be read, an address
    Aborted,
};

class SmtpSession {
public:
    explicit SmtpSession(const SmtpAccount& account);
    ~SmtpSession();
    SmtpSession(const SmtpSession&) = delete;
    SmtpSession& operator=(const SmtpSession&) = delete;

    // Any thread may set this; the session then ends its current step within about a second.
    void SetAbortFlag(const std::atomic<bool>* abort) { abort_ = abort; }

    // Connects, greets, encrypts where it must and logs in with AUTH LOGIN.
    bool Open();

    struct DataEvents {
        std::function<void()> begin;                  // the message's data starts to go out
        std::function<void(qint64 written)> progress; // bytes of the message handed out so far
        std::function<void()> end;                    // all of the data has gone out
    };
    // Sends one message over the open session: envelope sender, recipients, data.
    bool Send(const QString& from, const QStringList& recipients, const QByteArray& message, const DataEvents& events);
    void Close();

    SmtpFailure Failure() const { return failure_; }
    // A one-line account of the failure with the server's reply where there was one, never
    // holding the password.
    QString FailureText() const { return failureText_; }
    // The AUTH mechanisms of the server's last EHLO answer.
    QStringList AuthMechanisms() const { return mechanisms_; }

private:
    struct Transfer;
    bool fail(SmtpFailure failure, const QString& text);
    // text, followed by the server's refusal when there was one.
    QString withReply(const QString& text) const;
    void forgetReply();
    bool perform(int* curlCode);
    QString curlText(int curlCode) const;
    static int progressCallback(void* self, int64_t, int64_t, int64_t, int64_t);
    static int debugCallback(void* handle, int type, char* data, size_t size, void* self);
    static size_t readCallback(char* buffer, size_t size, size_t count, void* self);
    static size_t discardCallback(char* data, size_t size, size_t count, void* self);

    SmtpAccount account_;
    void* curl_ = nullptr;
    void* pinned_ = nullptr;  // "localhost" held to the loopback addresses
    char errorBuffer_[256] = {};
    const std::atomic<bool>* abort_ = nullptr;
    SmtpFailure failure_ = SmtpFailure::None;
    QString failureText_;
    QStringList mechanisms_;
    bool sawAuthLine_ = false;
    bool inEhloAnswer_ = false;
    // The first refusal (a reply of 400 or more) since the step began, as it can be shown:
    // what follows it (the answer to RSET or QUIT) says nothing of why.
    int refusalCode_ = 0;
    QString refusal_;
    QByteArray lastCommand_;
    bool inData_ = false;
    Transfer* transfer_ = nullptr;
};

}  // namespace velmora
