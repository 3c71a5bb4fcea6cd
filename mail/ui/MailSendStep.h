#pragma once
// Step 7: the mail account, the two send commands with their progress bars, and the choice of
// handing the mail to the desktop's mail client. Runs one SMTP worker at a time and turns its
// notices into the contact list's dates of sending.

#include "card/BuildCard.h"
#include "core/Settings.h"
#include "mail/SendMail.h"

#include <QObject>
#include <QHash>
#include <QPointer>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace velmora {

class CommandLock;
class TContactList;
class TMailComposition;

class TMailSendStep : public QObject {
    Q_OBJECT
public:
    // lock is the window's command lock: the send commands take it and follow it. Without one
    // they only lock themselves.
    TMailSendStep(QFrame* plSendMail, TContactList* contacts, TMailComposition* composition, CommandLock* lock,
                  QObject* parent = nullptr);
    ~TMailSendStep() override;

    QFrame* plSettingBackground = nullptr;
    QGroupBox* gbServer = nullptr;
    QLineEdit* edSmtpServer = nullptr;
    QLineEdit* edServerPort = nullptr;
    QGroupBox* gbUser = nullptr;
    QLineEdit* edMailFrom = nullptr;
    QLineEdit* edUserName = nullptr;
    QLineEdit* edPassword = nullptr;
    QCheckBox* cboxAllowPlainLogin = nullptr;
    QProgressBar* pbarSingleMailProgress = nullptr;
    QProgressBar* pbarMailProgress = nullptr;
    QFrame* plSendMailBack = nullptr;
    QPushButton* btnSendMail = nullptr;
    QFrame* plSendMailBatchBack = nullptr;
    QPushButton* btnSendMailBatch = nullptr;
    QCheckBox* cboxUseOutlookExpress = nullptr;
    // Which card files go with each mail, before the shared attachments.
    QComboBox* cbAttachCards = nullptr;

    // The card output folder as typed (used as a prefix of "Card " + name + ".exe").
    std::function<QString()> CardOutputFolder;
    // The choice of cards to attach, as the settings file stores it ("AttachCards"); a text that
    // is none of the choices selects the program card.
    QString AttachCardsText() const;
    void SetAttachCardsText(const QString& text);
    CardAttachment AttachCards() const;
    // The mail account and the choice of cards to attach, from the settings and back into them.
    void LoadSettings(const SettingsValues& values);
    void SaveSettings(SettingsValues* values) const;
    // The password the desktop's secret store gave back: shown unless the field no longer holds
    // the one the settings file gave, that is, unless the user typed one meanwhile.
    void ShowStoredPassword(const QString& fromSettings, const QString& stored);
    // Shows a message to the user; by default a window-modal box that does not hold the caller.
    std::function<void(const QString&)> Message;

    // The send commands' part of the command lock.
    void SetSendCommandsEnabled(bool on);
    // A run exists: from its start until its last notice has been handled, also during a
    // mail-client hand-off. The command lock holds a mail run for as long.
    bool RunActive() const { return runActive_; }
    // The window is closing: a running worker is asked to stop, and nothing more is shown.
    void CloseRequested();

    // The mails of a run: for the one row, or every ticked row in list order.
    void BuildMailList(const QList<int>& rows);
    std::shared_ptr<TMailList> MailList() const { return mailList_; }
    void StartSmtpSending(const QList<int>& rows);
    void SendCardByMailClient(int row);
    MailRunSettings RunSettings() const;

public slots:
    void btnSendMailClick();
    void btnSendMailBatchClick();
    void cboxUseOutlookExpressClick();

protected:
    void customEvent(QEvent* event) override;

private:
    struct RunContact {
        QString name;
        QString email;
    };
    void handle(const MailNotice& n);
    void setRunActive(bool on);
    void unlock();
    void show(const QString& text);
    // The row of a run's contact now: the one it had when the run started when that row still
    // shows the same contact, otherwise wherever the contact has moved; -1 when it is gone.
    int currentRow(int contactIndex) const;

    TContactList* contacts_;
    TMailComposition* composition_;
    CommandLock* lock_;
    std::shared_ptr<TMailList> mailList_ = std::make_shared<TMailList>();
    QHash<int, RunContact> runContacts_;
    // The run's contacts whose mail goes without a card (none was built), and those whose
    // program card the server refused so that they got the web card alone, by name.
    QStringList runWithoutCard_;
    QStringList runWebCardOnly_;
    std::shared_ptr<PostBox> target_;
    QPointer<TSendMail> worker_;
    bool runActive_ = false;
    bool closing_ = false;
    bool sendingRowSeen_ = false;
};

}  // namespace velmora
