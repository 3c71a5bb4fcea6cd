#pragma once
// The mail run: one SMTP session that sends every mail of a MailList in order and reports
// each step as one of five notices. MailRun does the work on the calling thread (velmora-tool
// runs it directly); TSendMail runs it on a thread of its own and posts the notices to a
// receiver on the user-interface thread, in order.

#include "SmtpClient.h"

#include "core/Definition.h"
#include "core/PostBox.h"

#include <QEvent>
#include <QEventLoopLocker>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace velmora {

constexpr int WM_MAILPROGRESS = WM_USER + 4;  // wParam: percent of the mail, lParam: of the run
constexpr int WM_MAILBEGIN = WM_USER + 5;     // MailIndex, ContactIndex
constexpr int WM_MAILEND = WM_USER + 6;       // MailIndex, ContactIndex
constexpr int WM_MAILRUNDONE = WM_USER + 7;   // 0, 0
constexpr int WM_MAILRUNFAILED = WM_USER + 8; // MailIndex, ContactIndex

struct TMailInfo {
    QString To;
    QString Subject;
    QString Body;
    QStringList Attachments;
    int ContactIndex = 0;
    bool Sent = false;
    // The program card among Attachments (empty: none), and the web card of the same card
    // (empty: none). A server that refuses the mail for its content while it carries the
    // program card gets it once more with the web card in the program card's place; WebCardOnly
    // then tells that it went so.
    QString ProgramCard;
    QString WebCard;
    bool WebCardOnly = false;
};
using TMailList = QList<TMailInfo>;

struct MailNotice {
    int message = 0;
    qint64 wParam = 0;
    qint64 lParam = 0;
    // With WM_MAILRUNFAILED: what failed, for the message shown and the tool's report.
    SmtpFailure failure = SmtpFailure::None;
    QString detail;
    // With WM_MAILBEGIN, WM_MAILPROGRESS and WM_MAILEND: the mail goes again with the web card
    // in place of the program card, which the server refused.
    bool webCardOnly = false;
};

// The attachments of a mail sent again without its program card: the web card takes the
// program card's place (or is kept where it already is).
QStringList WebCardOnlyAttachments(const TMailInfo& mail);

// Rounds to the nearest integer, halves to the even neighbour.
int RoundHalfToEven(double value);
struct MailPercents {
    int mail = 0;
    int run = 0;
};
// The two progress figures for written bytes of the mail at mailIndex among mailCount mails.
MailPercents MailProgressPercents(qint64 written, qint64 messageSize, int mailIndex, int mailCount);

// What the run needs besides the list: the account and the sender, as values taken when the
// run starts.
struct MailRunSettings {
    SmtpAccount account;
    QString from;
};

// Settings as step 7 holds them: every text trimmed of blanks and control characters, the
// port read as a decimal number (0 when it is not one).
MailRunSettings MailRunSettingsFrom(const QString& server, const QString& port, const QString& user,
                                    const QString& password, const QString& from, bool allowPlainLogin);
// Step 7's checks before a run may connect, in their order: the message of the first that
// fails (server or port text empty, sender empty, user name or password empty), or empty.
QString MailSettingsProblem(const MailRunSettings& settings, const QString& portText);

class MailRun {
public:
    MailRun(MailRunSettings settings, std::shared_ptr<TMailList> mails, std::function<void(const MailNotice&)> notify);

    // Connects, logs in, sends every mail, disconnects; ends with exactly one of
    // WM_MAILRUNDONE and WM_MAILRUNFAILED.
    void Execute();
    void SetAbortFlag(const std::atomic<bool>* abort) { abort_ = abort; }
    // Called when the server has accepted a mail (after WM_MAILEND), with its index.
    std::function<void(int mailIndex)> MailAccepted;

    qint64 MessageSize = 0;
    int MailIndex = 0;
    int ContactIndex = 0;
    int MailCount = 0;
    bool Failed = false;

private:
    MailRunSettings settings_;
    std::shared_ptr<TMailList> mails_;
    std::function<void(const MailNotice&)> notify_;
    const std::atomic<bool>* abort_ = nullptr;
};

// A posted notice; its type is QEvent::User + the message number.
class TMailEvent : public QEvent {
public:
    explicit TMailEvent(const MailNotice& n) : QEvent(TypeOf(n.message)), notice(n) {}
    static QEvent::Type TypeOf(int message) { return QEvent::Type(QEvent::User + message); }
    static bool IsMailEvent(const QEvent* e) {
        return e->type() >= TypeOf(WM_MAILPROGRESS) && e->type() <= TypeOf(WM_MAILRUNFAILED);
    }
    MailNotice notice;
};

// The worker thread of one run. It frees itself when it has ended, and keeps the application
// from quitting until then, so that a run is never cut off in the middle of a library call.
class TSendMail : public QThread {
    Q_OBJECT
public:
    TSendMail(MailRunSettings settings, std::shared_ptr<TMailList> mails, std::shared_ptr<PostBox> target);
    // Asks the run to end soon; it then ends with WM_MAILRUNFAILED.
    void RequestStop() { stop_ = true; }

protected:
    void run() override;

private:
    MailRunSettings settings_;
    std::shared_ptr<TMailList> mails_;
    std::shared_ptr<PostBox> target_;
    std::atomic<bool> stop_{false};
    QEventLoopLocker keepApplication_;
};

}  // namespace velmora
