#include "SendMail.h"

#include "MimeMessage.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cmath>

namespace velmora {

int RoundHalfToEven(double value) {
    const double low = std::floor(value);
    const double diff = value - low;
    if (diff > 0.5) return int(low) + 1;
    if (diff < 0.5) return int(low);
    return std::fmod(low, 2.0) == 0.0 ? int(low) : int(low) + 1;
}

MailPercents MailProgressPercents(qint64 written, qint64 messageSize, int mailIndex, int mailCount) {
    if (messageSize <= 0 || mailCount <= 0) return {};
    const double mail = double(written) * 100.0 / double(messageSize);
    MailPercents p;
    p.mail = std::clamp(RoundHalfToEven(mail), 0, 100);
    p.run = std::clamp(RoundHalfToEven((mail + double(mailIndex) * 100.0) / double(mailCount)), 0, 100);
    return p;
}

MailRunSettings MailRunSettingsFrom(const QString& server, const QString& port, const QString& user,
                                    const QString& password, const QString& from, bool allowPlainLogin) {
    MailRunSettings s;
    s.account.server = TrimBlanksAndControls(server);
    bool ok = false;
    const int p = TrimBlanksAndControls(port).toInt(&ok, 10);
    s.account.port = ok ? p : 0;
    s.account.user = TrimBlanksAndControls(user);
    s.account.password = TrimBlanksAndControls(password);
    s.account.allowPlainLogin = allowPlainLogin;
    s.from = TrimBlanksAndControls(from);
    return s;
}

QString MailSettingsProblem(const MailRunSettings& s, const QString& portText) {
    if (s.account.server.isEmpty() || TrimBlanksAndControls(portText).isEmpty())
        return QStringLiteral("Please complete SMTP server setup");
    if (s.from.isEmpty()) return QStringLiteral("Please input sender or addressee email");
    if (s.account.user.isEmpty() || s.account.password.isEmpty()) return QStringLiteral("Please input login name and password");
    return {};
}

MailRun::MailRun(MailRunSettings settings, std::shared_ptr<TMailList> mails, std::function<void(const MailNotice&)> notify)
    : settings_(std::move(settings)), mails_(std::move(mails)), notify_(std::move(notify)) {}

QStringList WebCardOnlyAttachments(const TMailInfo& mail) {
    QStringList files;
    for (const QString& f : mail.Attachments) {
        if (f != mail.ProgramCard) files << f;
        else if (!mail.Attachments.contains(mail.WebCard)) files << mail.WebCard;
    }
    return files;
}

void MailRun::Execute() {
    Failed = false;
    MailIndex = 0;
    ContactIndex = 0;
    MailCount = int(mails_->size());
    SmtpFailure failure = SmtpFailure::None;
    QString detail;
    try {
        SmtpSession session(settings_.account);
        session.SetAbortFlag(abort_);
        if (!session.Open()) {
            Failed = true;
            failure = session.Failure();
            detail = session.FailureText();
        }
        // One attempt at the current mail with these attachments; false with failure and
        // detail set.
        auto send = [&](const TMailInfo& mail, const QStringList& attachments, bool webCardOnly) {
            MimeMessageInput input{settings_.from, SplitAddresses(mail.To), mail.Subject, mail.Body, attachments};
            QByteArray message;
            if (!BuildMimeMessage(input, NewMimeMessageStamp(settings_.from), &message, &detail)) {
                failure = SmtpFailure::Message;
                return false;
            }
            MessageSize = message.size();
            SmtpSession::DataEvents events;
            events.begin = [&] { notify_({WM_MAILBEGIN, MailIndex, ContactIndex, SmtpFailure::None, {}, webCardOnly}); };
            events.progress = [&](qint64 written) {
                const MailPercents p = MailProgressPercents(written, MessageSize, MailIndex, MailCount);
                notify_({WM_MAILPROGRESS, p.mail, p.run, SmtpFailure::None, {}, webCardOnly});
            };
            events.end = [&] { notify_({WM_MAILEND, MailIndex, ContactIndex, SmtpFailure::None, {}, webCardOnly}); };
            if (session.Send(settings_.from, input.to, message, events)) return true;
            failure = session.Failure();
            detail = session.FailureText();
            return false;
        };
        for (int i = 0; !Failed && i < MailCount; ++i) {
            TMailInfo& mail = (*mails_)[i];
            ContactIndex = mail.ContactIndex;
            MailIndex = i;
            bool sent = send(mail, mail.Attachments, false);
            // A program card is what the large mail services refuse; the web card of the same
            // card is not, and opens everywhere.
            if (!sent && failure == SmtpFailure::ContentRefused && !mail.ProgramCard.isEmpty() &&
                mail.Attachments.contains(mail.ProgramCard) && !mail.WebCard.isEmpty() && QFileInfo(mail.WebCard).isFile()) {
                sent = send(mail, WebCardOnlyAttachments(mail), true);
                mail.WebCardOnly = sent;
            }
            if (!sent) {
                Failed = true;
                break;
            }
            mail.Sent = true;
            if (MailAccepted) MailAccepted(i);
        }
        session.Close();
    } catch (...) {
        // Out of memory while building a huge mail, or the like: the run fails, nothing crashes.
        Failed = true;
        if (failure == SmtpFailure::None) failure = SmtpFailure::Message;
        if (detail.isEmpty()) detail = QStringLiteral("the mail could not be made");
    }
    if (Failed) notify_({WM_MAILRUNFAILED, MailIndex, ContactIndex, failure, detail});
    else notify_({WM_MAILRUNDONE, 0, 0, SmtpFailure::None, {}});
}

TSendMail::TSendMail(MailRunSettings settings, std::shared_ptr<TMailList> mails, std::shared_ptr<PostBox> target)
    : settings_(std::move(settings)), mails_(std::move(mails)), target_(std::move(target)) {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TSendMail::run() {
    MailRun r(settings_, mails_, [this](const MailNotice& n) { target_->Post(std::make_unique<TMailEvent>(n)); });
    r.SetAbortFlag(&stop_);
    r.Execute();
}

}  // namespace velmora
