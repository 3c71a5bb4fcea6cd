#include "SmtpClient.h"

#include "MimeMessage.h"

#include <QSysInfo>
#include <QUrl>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <mutex>

namespace velmora {

namespace {

// One chunk of message data per read; also the step of the progress notices.
constexpr long UploadBufferSize = 128 * 1024;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A host as the settings may hold it: a name, an IPv4 address or an IPv6 address, with or
// without brackets. Anything that could change the meaning of the URL (a path, a user part,
// a query, blanks) is refused.
bool hostForUrl(const QString& host, QString* urlHost) {
    QString h = host;
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
    if (h.isEmpty() || h.size() > 253) return false;
    in6_addr a6;
    if (h.contains(QLatin1Char(':'))) {
        if (inet_pton(AF_INET6, h.toLatin1().constData(), &a6) != 1) return false;
        *urlHost = QLatin1Char('[') + h + QLatin1Char(']');
        return true;
    }
    for (QChar c : h) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '-' || u == '_';
        if (!ok) return false;
    }
    *urlHost = h;
    return true;
}

bool startsWithNoCase(const QByteArray& text, const char* prefix) {
    return text.left(qsizetype(strlen(prefix))).compare(prefix, Qt::CaseInsensitive) == 0;
}

}  // namespace

bool IsLoopbackHost(const QString& host) {
    QString h = host.trimmed();
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
    if (h.endsWith(QLatin1Char('.'))) h.chop(1);
    const QByteArray latin = h.toLatin1();
    in_addr a4;
    if (inet_pton(AF_INET, latin.constData(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6;
    if (inet_pton(AF_INET6, latin.constData(), &a6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
    }
    // The session pins this name to 127.0.0.1 and ::1, so no resolver can send it elsewhere.
    return h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

bool PlainLoginAllowed(const QString& host, bool allowPlainLogin) { return allowPlainLogin || IsLoopbackHost(host); }

struct SmtpSession::Transfer {
    const QByteArray* data = nullptr;
    qint64 pos = 0;
    bool begun = false;
    bool ended = false;
    const DataEvents* events = nullptr;
};

SmtpSession::SmtpSession(const SmtpAccount& account) : account_(account) { initCurlOnce(); }

SmtpSession::~SmtpSession() { Close(); }

bool SmtpSession::fail(SmtpFailure failure, const QString& text) {
    failure_ = failure;
    // A server may quote what it was sent; the password (or its Base64 form, as AUTH LOGIN
    // sends it) never reaches a message. Passwords too short to tell apart from ordinary text
    // cannot be told apart here either and are left to the server's discretion.
    QString shown = text;
    const QString& password = account_.password;
    if (password.size() >= 4) {
        shown.replace(password, QStringLiteral("********"));
        shown.replace(QString::fromLatin1(password.toUtf8().toBase64()), QStringLiteral("********"));
    }
    failureText_ = shown;
    return false;
}

QString SmtpSession::withReply(const QString& text) const {
    if (refusal_.isEmpty()) return text;
    return text + QStringLiteral(": ") + refusal_;
}

void SmtpSession::forgetReply() {
    refusalCode_ = 0;
    refusal_.clear();
}

bool SmtpSession::Open() {
    Close();
    failure_ = SmtpFailure::None;
    failureText_.clear();
    mechanisms_.clear();
    sawAuthLine_ = false;
    forgetReply();

    QString urlHost;
    if (!hostForUrl(account_.server, &urlHost))
        return fail(SmtpFailure::Connect, QStringLiteral("\"%1\" is not a server name").arg(account_.server.left(80)));
    if (account_.port < 1 || account_.port > 65535)
        return fail(SmtpFailure::Connect, QStringLiteral("%1 is not a port number").arg(account_.port));

    CURL* c = curl_easy_init();
    if (!c) return fail(SmtpFailure::Connect, QStringLiteral("the mail client could not start"));
    curl_ = c;
    const bool implicitTls = account_.port == 465;
    // The name we greet with; only characters a host name may hold.
    QString helo = QSysInfo::machineHostName();
    if (QString h; !hostForUrl(helo, &h) || helo.contains(QLatin1Char(':'))) helo = QStringLiteral("localhost");
    const QByteArray url = QStringLiteral("%1://%2:%3/%4").arg(implicitTls ? QStringLiteral("smtps") : QStringLiteral("smtp"), urlHost)
                               .arg(account_.port).arg(helo).toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    if (IsLoopbackHost(account_.server) && !account_.server.contains(QLatin1Char(':')) && !account_.server.front().isDigit()) {
        const QByteArray pin = QStringLiteral("%1:%2:127.0.0.1,[::1]").arg(urlHost).arg(account_.port).toUtf8();
        pinned_ = curl_slist_append(nullptr, pin.constData());
        curl_easy_setopt(c, CURLOPT_RESOLVE, static_cast<curl_slist*>(pinned_));
    }
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer_);
    const QByteArray user = account_.user.toUtf8();
    const QByteArray password = account_.password.toUtf8();
    curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());   // libcurl copies both
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    if (!implicitTls) {
        const bool plainOk = !account_.requireTls && PlainLoginAllowed(account_.server, account_.allowPlainLogin);
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(plainOk ? CURLUSESSL_TRY : CURLUSESSL_ALL));
    }
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    QString caFile = account_.caFile;
    if (caFile.isEmpty()) caFile = qEnvironmentVariable("SSL_CERT_FILE");
    if (!caFile.isEmpty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.toLocal8Bit().constData());
    // The server's answers are read through the debug hook (the AUTH mechanisms of EHLO); with
    // the hook set, libcurl prints nothing, and the hook keeps none of what we send.
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &SmtpSession::debugCallback);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &SmtpSession::progressCallback);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &SmtpSession::discardCallback);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, UploadBufferSize);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, 120L);
    // A transfer that stalls for two minutes has failed; without this a dead peer would hold
    // the run (and the send commands) for ever.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 120L);

    // Connect, greet, STARTTLS, log in; NOOP then ends the step without sending a mail.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "NOOP");
    int code = 0;
    const bool ok = perform(&code);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
    const bool hasLogin = mechanisms_.contains(QStringLiteral("LOGIN"), Qt::CaseInsensitive);
    const QString noLogin = mechanisms_.isEmpty()
                                ? QStringLiteral("the server does not offer AUTH LOGIN (it offers no login at all)")
                                : QStringLiteral("the server does not offer AUTH LOGIN (it offers %1)").arg(mechanisms_.join(QLatin1Char(' ')));
    if (ok && !hasLogin) {
        Close();
        return fail(SmtpFailure::NoLogin, noLogin);
    }
    if (ok) return true;
    switch (code) {
    case CURLE_USE_SSL_FAILED:
        fail(SmtpFailure::PlainLogin, QStringLiteral("the server offers no encrypted connection"));
        break;
    case CURLE_LOGIN_DENIED:
        if (hasLogin) fail(SmtpFailure::LoginRefused, withReply(QStringLiteral("the server refused the login")));
        else fail(SmtpFailure::NoLogin, noLogin);
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
        fail(SmtpFailure::Tls, QStringLiteral("the encrypted connection failed: ") + curlText(code));
        break;
    case CURLE_ABORTED_BY_CALLBACK:
        fail(SmtpFailure::Aborted, QStringLiteral("stopped"));
        break;
    default:
        // A greeting that turns the client away says why; a connection that never came, the
        // network's error does.
        fail(SmtpFailure::Connect, refusalCode_ ? withReply(QStringLiteral("the server refused the connection")) : curlText(code));
        break;
    }
    Close();
    return false;
}

bool SmtpSession::Send(const QString& from, const QStringList& recipients, const QByteArray& message, const DataEvents& events) {
    if (!curl_) return fail(SmtpFailure::Connect, QStringLiteral("not connected"));
    if (!IsUsableMailAddress(from)) return fail(SmtpFailure::Sender, QStringLiteral("the sender address cannot be used"));
    if (recipients.isEmpty()) return fail(SmtpFailure::Recipient, QStringLiteral("the mail has no addressee"));
    curl_slist* rcpt = nullptr;
    for (const QString& r : recipients) {
        if (!IsUsableMailAddress(r)) {
            curl_slist_free_all(rcpt);
            return fail(SmtpFailure::Recipient, QStringLiteral("the address \"%1\" cannot be used").arg(r.left(80)));
        }
        rcpt = curl_slist_append(rcpt, ('<' + r.toLatin1() + '>').constData());
    }
    CURL* c = static_cast<CURL*>(curl_);
    const QByteArray envelopeFrom = '<' + from.toLatin1() + '>';
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, envelopeFrom.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &SmtpSession::readCallback);
    curl_easy_setopt(c, CURLOPT_READDATA, this);
    // No size is announced: libcurl then reads until the end of the data, which stays right
    // when dot-stuffing makes the bytes on the wire more than the message.
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(-1));

    Transfer t;
    t.data = &message;
    t.events = &events;
    transfer_ = &t;
    inData_ = false;
    lastCommand_.clear();
    forgetReply();
    int code = 0;
    const bool ok = perform(&code);
    transfer_ = nullptr;
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, nullptr);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 0L);
    curl_slist_free_all(rcpt);
    if (ok) return true;
    if (code == CURLE_ABORTED_BY_CALLBACK) return fail(SmtpFailure::Aborted, QStringLiteral("stopped"));
    if (!t.begun && lastCommand_ == "RCPT") return fail(SmtpFailure::Recipient, withReply(QStringLiteral("the server refused an addressee")));
    if (!t.begun && lastCommand_ == "MAIL") return fail(SmtpFailure::Sender, withReply(QStringLiteral("the server refused the sender")));
    if (refusalCode_) {
        // The reply to the message's data with an enhanced status of 5.7.x: refused for what
        // the mail holds (an attached program, as the large mail services refuse one).
        const bool content = t.begun && lastCommand_ == "DATA" && refusalCode_ >= 500 &&
                             refusal_.mid(4).startsWith(QLatin1String("5.7."));
        return fail(content ? SmtpFailure::ContentRefused : SmtpFailure::Transfer, withReply(QStringLiteral("the server refused the mail")));
    }
    return fail(SmtpFailure::Transfer, curlText(code));
}

void SmtpSession::Close() {
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));  // says QUIT on a live connection
    curl_ = nullptr;
    curl_slist_free_all(static_cast<curl_slist*>(pinned_));
    pinned_ = nullptr;
}

bool SmtpSession::perform(int* curlCode) {
    errorBuffer_[0] = '\0';
    const CURLcode rc = curl_easy_perform(static_cast<CURL*>(curl_));
    *curlCode = int(rc);
    return rc == CURLE_OK;
}

QString SmtpSession::curlText(int curlCode) const {
    const QString detail = QString::fromUtf8(errorBuffer_).trimmed();
    return detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(CURLcode(curlCode))) : detail;
}

int SmtpSession::progressCallback(void* self, int64_t, int64_t, int64_t, int64_t) {
    auto* s = static_cast<SmtpSession*>(self);
    return s->abort_ && s->abort_->load() ? 1 : 0;
}

int SmtpSession::debugCallback(void*, int type, char* data, size_t size, void* self) {
    auto* s = static_cast<SmtpSession*>(self);
    // Commands: only their verb is looked at. AUTH lines carry the encoded credentials and are
    // never kept.
    if (type == CURLINFO_HEADER_OUT) {
        const QByteArray verb = QByteArray(data, qsizetype(std::min<size_t>(size, 4))).toUpper();
        if (verb == "EHLO") {
            s->inEhloAnswer_ = true;
            s->mechanisms_.clear();
        }
        if (verb == "MAIL" || verb == "RCPT" || verb == "DATA" || verb == "EHLO" || verb == "HELO" || verb == "AUTH" ||
            verb == "STAR")
            s->lastCommand_ = verb;
        return 0;
    }
    if (type != CURLINFO_HEADER_IN || size < 3) return 0;
    const QByteArray line = QByteArray(data, qsizetype(size)).trimmed();
    bool ok = false;
    const int code = line.left(3).toInt(&ok);
    // A server without EHLO refuses it and is greeted with HELO instead: that is no failure.
    if (ok && code >= 400 && !s->refusalCode_ && s->lastCommand_ != "EHLO") {
        s->refusalCode_ = code;
        // Kept as it can be shown: one line of printable text, not too long.
        QString shown = QString::fromUtf8(line.left(240));
        for (QChar& c : shown)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
        s->refusal_ = shown;
    }
    if (!s->inEhloAnswer_) return 0;
    const QByteArray text = line.mid(4);
    if (startsWithNoCase(text, "AUTH") && text.size() > 4 && (text[4] == ' ' || text[4] == '=')) {
        for (const QByteArray& m : text.mid(5).split(' '))
            if (!m.isEmpty() && !s->mechanisms_.contains(QString::fromLatin1(m), Qt::CaseInsensitive))
                s->mechanisms_ << QString::fromLatin1(m).toUpper();
    }
    if (line.size() < 4 || line[3] != '-') s->inEhloAnswer_ = false;
    return 0;
}

size_t SmtpSession::readCallback(char* buffer, size_t size, size_t count, void* self) {
    auto* s = static_cast<SmtpSession*>(self);
    Transfer* t = s->transfer_;
    if (!t) return 0;
    if (s->abort_ && s->abort_->load()) return CURL_READFUNC_ABORT;
    if (!t->begun) {
        t->begun = true;
        s->inData_ = true;
        if (t->events->begin) t->events->begin();
    }
    const qint64 left = t->data->size() - t->pos;
    const size_t n = size_t(std::min<qint64>(left, qint64(size * count)));
    if (n > 0) {
        memcpy(buffer, t->data->constData() + t->pos, n);
        t->pos += qint64(n);
        if (t->events->progress) t->events->progress(t->pos);
    }
    if (t->pos == t->data->size() && !t->ended) {
        t->ended = true;
        if (t->events->end) t->events->end();
    }
    return n;
}

size_t SmtpSession::discardCallback(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace velmora
