/*
 * Builds the server, sender and sending controls inside plSendMail and runs the sending of cards.
 * A send click takes the command lock, turns the selected row or the ticked rows into a TMailList
 * with placeholders replaced per contact, then either hands one mail to the desktop mail client or
 * starts a TSendMail worker with the SMTP settings. The worker reports back through target_ as
 * TMailEvent custom events, and handle() turns these into progress bar values, marks on the
 * contact rows and a closing message. For each run, runContacts_ holds every row's name and
 * address so that currentRow can find a contact that has moved since the run began. The lock is
 * taken with Lock() on the click and BeginMail when a run starts; unlock() is called on every
 * early exit and at the end of the run.
 */
#include "MailSendStep.h"

#include "ContactList.h"
#include "MailComposition.h"

#include "core/CommandLock.h"
#include "core/Settings.h"
#include "mail/MailClient.h"
#include "mail/MimeMessage.h"
#include "ui/UpDown.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace velmora {

namespace {

const QString ServerSetupMessage = QStringLiteral("Please complete SMTP server setup");
const QString SentMessage = QStringLiteral("Your card(s) have been sent");
const QString FailedMessage = QStringLiteral("Error occurs during sending. Please resend later.");
const QString NoContactMessage = QStringLiteral("Please select one from contact list");
const QString NothingTickedMessage = QStringLiteral("Nothing was sent: no contact is ticked in the list.");
const QString WebCardOnlyNote = QStringLiteral("(web card only)");

// A failure's account as a sentence of its own.
QString Sentence(const QString& text) {
    // An empty text stays empty; "connection refused" becomes "Connection refused.", and a text
    // that already ends in a full stop gets no second one.
    if (text.isEmpty()) return text;
    QString s = text;
    s[0] = s[0].toUpper();
    if (!s.endsWith(QLatin1Char('.'))) s += QLatin1Char('.');
    return s;
}
const QString AllowPlainCaption = QStringLiteral("Allow login without encryption to other servers");

QLabel* label(QWidget* parent, const char* name, const QString& text, const QRect& r) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(r);
    return l;
}

QLineEdit* edit(QWidget* parent, const char* name, const QRect& r) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(r);
    return e;
}

QFrame* frame(QWidget* parent, const char* name, const QRect& r) {
    auto* f = new QFrame(parent);
    f->setObjectName(QLatin1String(name));
    f->setGeometry(r);
    return f;
}

QProgressBar* progressBar(QWidget* parent, const char* name, const QRect& r) {
    auto* p = new QProgressBar(parent);
    p->setObjectName(QLatin1String(name));
    p->setGeometry(r);
    // Values 0 to 100 are shown as a percentage; WM_MAILPROGRESS sets them during a run and
    // WM_MAILRUNDONE resets them to 0.
    p->setRange(0, 100);
    p->setValue(0);
    p->setTextVisible(true);
    p->setFormat(QStringLiteral("%p%"));
    return p;
}

}  // namespace

TMailSendStep::TMailSendStep(QFrame* plSendMail, TContactList* contacts, TMailComposition* composition, CommandLock* lock,
                             QObject* parent)
    : QObject(parent), contacts_(contacts), composition_(composition), lock_(lock), target_(std::make_shared<PostBox>(this)) {
    plSettingBackground = frame(plSendMail, "plSettingBackground", QRect(0, 0, 432, 183));

    gbServer = new QGroupBox(QStringLiteral(" Server property "), plSettingBackground);
    gbServer->setObjectName(QStringLiteral("gbServer"));
    gbServer->setGeometry(4, 0, 424, 54);
    label(gbServer, "lbSmtpServer", QStringLiteral("SMTP server:"), QRect(8, 22, 78, 22));
    edSmtpServer = edit(gbServer, "edSmtpServer", QRect(88, 22, 188, 22));
    label(gbServer, "lbServerPort", QStringLiteral("Server port:"), QRect(286, 22, 70, 22));
    edServerPort = edit(gbServer, "edServerPort", QRect(358, 22, 56, 22));
    // The port defaults to 25 and accepts up to five digits only; MailSettingsProblem judges the
    // value when a run starts.
    edServerPort->setText(QStringLiteral("25"));
    edServerPort->setMaxLength(5);
    AttachDigitFilter(edServerPort);

    gbUser = new QGroupBox(QStringLiteral(" User information "), plSettingBackground);
    gbUser->setObjectName(QStringLiteral("gbUser"));
    gbUser->setGeometry(4, 58, 424, 88);
    label(gbUser, "lbMailFrom", QStringLiteral("EMail:"), QRect(8, 22, 60, 22));
    edMailFrom = edit(gbUser, "edMailFrom", QRect(70, 22, 344, 22));
    label(gbUser, "lbUserName", QStringLiteral("Name:"), QRect(8, 54, 60, 22));
    edUserName = edit(gbUser, "edUserName", QRect(70, 54, 140, 22));
    label(gbUser, "lbPassword", QStringLiteral("Password:"), QRect(218, 54, 62, 22));
    edPassword = edit(gbUser, "edPassword", QRect(282, 54, 132, 22));
    edPassword->setEchoMode(QLineEdit::Password);
    // Longer passwords could not be read back from the settings file.
    edPassword->setMaxLength(120);

    cboxAllowPlainLogin = new QCheckBox(AllowPlainCaption, plSettingBackground);
    cboxAllowPlainLogin->setObjectName(QStringLiteral("cboxAllowPlainLogin"));
    cboxAllowPlainLogin->setToolTip(QStringLiteral("Send the password to a server that offers no encryption "
                                                   "(servers on this computer never need this)"));
    cboxAllowPlainLogin->setGeometry(8, 152, 420, 22);

    // Each progress bar beside its label, so that the choice of cards fits above the buttons.
    QWidget* right = plSendMail;
    label(right, "lbSingleMailProgress", QStringLiteral("Current mail:"), QRect(440, 6, 90, 20));
    pbarSingleMailProgress = progressBar(right, "pbarSingleMailProgress", QRect(532, 6, 183, 20));
    label(right, "lbMailProgress", QStringLiteral("All mails:"), QRect(440, 32, 90, 20));
    pbarMailProgress = progressBar(right, "pbarMailProgress", QRect(532, 32, 183, 20));
    label(right, "lbAttachCards", QStringLiteral("Attach cards:"), QRect(440, 62, 90, 24));
    cbAttachCards = new QComboBox(right);
    cbAttachCards->setObjectName(QStringLiteral("cbAttachCards"));
    // The order of these items matters, because AttachCards() maps index 1 to the web card, index
    // 2 to both cards and any other index to the program card.
    cbAttachCards->addItems({AttachProgramCard, AttachWebCard, AttachBothCards});
    // A text that matches no item selects the first one, the program card.
    SetAttachCardsText(SettingsValues().AttachCards);
    cbAttachCards->setToolTip(QStringLiteral("The card files each mail carries: the program card, the web card "
                                             "(.html, opens in any browser) or both"));
    cbAttachCards->setGeometry(532, 62, 183, 24);

    plSendMailBack = frame(right, "plSendMailBack", QRect(440, 100, 134, 40));
    btnSendMail = new QPushButton(QStringLiteral("Send a card"), plSendMailBack);
    btnSendMail->setObjectName(QStringLiteral("btnSendMail"));
    btnSendMail->setToolTip(QStringLiteral("Send one card each time"));
    btnSendMail->setGeometry(3, 3, 128, 34);
    plSendMailBatchBack = frame(right, "plSendMailBatchBack", QRect(581, 100, 134, 40));
    btnSendMailBatch = new QPushButton(QStringLiteral("Batch sending "), plSendMailBatchBack);
    btnSendMailBatch->setObjectName(QStringLiteral("btnSendMailBatch"));
    btnSendMailBatch->setToolTip(QStringLiteral("Send cards for different receivers in one time"));
    btnSendMailBatch->setGeometry(3, 3, 128, 34);

    cboxUseOutlookExpress = new QCheckBox(QStringLiteral("Send via mail client"), right);
    cboxUseOutlookExpress->setObjectName(QStringLiteral("cboxUseOutlookExpress"));
    cboxUseOutlookExpress->setToolTip(QStringLiteral("Open each mail in your mail program to check and send it there"));
    cboxUseOutlookExpress->setGeometry(444, 150, 270, 22);

    connect(btnSendMail, &QPushButton::clicked, this, &TMailSendStep::btnSendMailClick);
    connect(btnSendMailBatch, &QPushButton::clicked, this, &TMailSendStep::btnSendMailBatchClick);
    connect(cboxUseOutlookExpress, &QCheckBox::toggled, this, &TMailSendStep::cboxUseOutlookExpressClick);

    // The default Message opens a window-modal box without blocking, so notices arriving meanwhile
    // are still handled, and the box deletes itself when closed.
    Message = [this](const QString& text) {
        QWidget* parent = btnSendMail->window();
        auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Velmora"), text, QMessageBox::Ok, parent);
        // Contact names and server replies are shown as they are, never as markup.
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->open();
    };
    // From here on, the lock's Changed signal enables or disables the send commands.
    if (lock_) connect(lock_, &CommandLock::Changed, this, &TMailSendStep::SetSendCommandsEnabled);
}

TMailSendStep::~TMailSendStep() {
    // A worker still running posts nowhere from now on and ends on its own.
    target_->Close();
    // The worker is only asked to stop and is not waited for.
    if (worker_) worker_->RequestStop();
}

QString TMailSendStep::AttachCardsText() const { return cbAttachCards->currentText(); }

void TMailSendStep::LoadSettings(const SettingsValues& v) {
    edSmtpServer->setText(v.SmtpServer);
    edServerPort->setText(v.SmtpPort);
    edMailFrom->setText(v.SenderAddress);
    edUserName->setText(v.SenderAccount);
    edPassword->setText(v.SenderPassword);
    cboxAllowPlainLogin->setChecked(v.AllowPlainLogin);
    SetAttachCardsText(v.AttachCards);
}

void TMailSendStep::SaveSettings(SettingsValues* v) const {
    v->SmtpServer = edSmtpServer->text();
    v->SmtpPort = edServerPort->text();
    v->SenderAddress = edMailFrom->text();
    v->SenderAccount = edUserName->text();
    v->SenderPassword = edPassword->text();
    v->AllowPlainLogin = cboxAllowPlainLogin->isChecked();
    v->AttachCards = AttachCardsText();
}

void TMailSendStep::ShowStoredPassword(const QString& fromSettings, const QString& stored) {
    // Only a field that still holds the settings-file value is replaced, so anything typed in the
    // meantime is kept.
    if (edPassword->text() == fromSettings) edPassword->setText(stored);
}

void TMailSendStep::SetAttachCardsText(const QString& text) {
    // findText gives -1 for an unknown text, which max turns into index 0.
    cbAttachCards->setCurrentIndex(std::max(0, cbAttachCards->findText(text)));
}

CardAttachment TMailSendStep::AttachCards() const {
    switch (cbAttachCards->currentIndex()) {
    case 1: return CardAttachment::Web;
    case 2: return CardAttachment::Both;
    default: return CardAttachment::Program;
    }
}

void TMailSendStep::SetSendCommandsEnabled(bool on) {
    btnSendMail->setEnabled(on);
    cboxUseOutlookExpress->setEnabled(on);
    cbAttachCards->setEnabled(on);
    // Batch sending stays off while "Send via mail client" is ticked, because that path hands over
    // one mail at a time.
    btnSendMailBatch->setEnabled(on && !cboxUseOutlookExpress->isChecked());
}

// Toggling the check box changes only the batch button and does not consult the lock.
void TMailSendStep::cboxUseOutlookExpressClick() { btnSendMailBatch->setEnabled(!cboxUseOutlookExpress->isChecked()); }

void TMailSendStep::CloseRequested() {
    // closing_ silences every later message in show(), and a running worker is asked to stop.
    closing_ = true;
    if (worker_) worker_->RequestStop();
}

void TMailSendStep::setRunActive(bool on) {
    runActive_ = on;
    // The run's end leaves the lock to unlock(), which follows it.
    if (on && lock_) lock_->BeginMail();
}

void TMailSendStep::unlock() {
    if (lock_) lock_->EndMail();
    else SetSendCommandsEnabled(true);
}

void TMailSendStep::show(const QString& text) {
    if (!closing_ && Message) Message(text);
}

void TMailSendStep::btnSendMailClick() {
    // A click during a run is ignored before the lock is touched. Otherwise Lock() is paired with
    // unlock() on each exit that starts no run.
    if (runActive_) return;
    if (lock_) lock_->Lock();
    const int row = contacts_->SelectedRow();
    if (row < 0) {
        // Nothing to send to; the build commands answer the same situation with this message.
        show(NoContactMessage);
        // The lock is released here because no run is started.
        unlock();
        return;
    }
    if (cboxUseOutlookExpress->isChecked()) SendCardByMailClient(row);
    else StartSmtpSending({row});
}

void TMailSendStep::btnSendMailBatchClick() {
    if (runActive_) return;
    if (lock_) lock_->Lock();
    const QList<int> rows = contacts_->TickedRows();
    if (rows.isEmpty()) {
        // A run with no mail in it would end with "sent" and mislead.
        unlock();
        show(NothingTickedMessage);
        return;
    }
    StartSmtpSending(rows);
}

// Builds the run's mail list and resets the run's bookkeeping. Rows outside the list are skipped,
// so the result can be empty. Each mail carries the card files first and the shared attachments
// after them; contacts with no card of the chosen kind are collected for the closing message.
void TMailSendStep::BuildMailList(const QList<int>& rows) {
    auto list = std::make_shared<TMailList>();
    runContacts_.clear();
    runWithoutCard_.clear();
    runWebCardOnly_.clear();
    const QString subject = composition_->Subject();
    const QString body = composition_->MailBodyText();
    const QStringList shared = composition_->AttachmentPaths();
    // When CardOutputFolder is unset, an empty folder is passed on to MailCardsFor.
    const QString folder = CardOutputFolder ? CardOutputFolder() : QString();
    const CardAttachment cards = AttachCards();
    for (int row : rows) {
        if (row < 0 || row >= contacts_->Count()) continue;
        const Contact c = contacts_->ContactAt(row);
        TMailInfo m;
        m.To = c.Email;
        m.ContactIndex = row;
        m.Subject = ReplacePlaceholders(subject, c.Name, c.NickName, c.Email);
        m.Body = ReplacePlaceholders(body, c.Name, c.NickName, c.Email);
        const MailCards files = MailCardsFor(folder, c.Name, cards);
        m.Attachments << files.attachments;
        m.ProgramCard = files.programCard;
        m.WebCard = files.webCard;
        m.Attachments << shared;
        if (files.attachments.isEmpty()) runWithoutCard_ << c.Name;
        list->append(m);
        // The row's name and address are remembered so that later notices can find the contact
        // again after sorting or editing.
        runContacts_.insert(row, {c.Name, c.Email});
    }
    mailList_ = list;
}

MailRunSettings TMailSendStep::RunSettings() const {
    return MailRunSettingsFrom(edSmtpServer->text(), edServerPort->text(), edUserName->text(), edPassword->text(),
                               edMailFrom->text(), cboxAllowPlainLogin->isChecked());
}

void TMailSendStep::StartSmtpSending(const QList<int>& rows) {
    if (runActive_) return;
    const MailRunSettings s = RunSettings();
    // An empty problem text means the settings can be used; the server-setup complaint also moves
    // the focus to the server field.
    const QString problem = MailSettingsProblem(s, edServerPort->text());
    if (!problem.isEmpty()) {
        unlock();
        show(problem);
        if (problem == ServerSetupMessage) edSmtpServer->setFocus();
        return;
    }
    BuildMailList(rows);
    // sendingRowSeen_ stays false until a WM_MAILBEGIN arrives, so a failure before the first mail
    // clears no row's mark.
    contacts_->SendingRow = -1;
    sendingRowSeen_ = false;
    setRunActive(true);
    // The worker gets the settings, the shared mail list and the post box; worker_ is kept so that
    // it can be asked to stop.
    auto* worker = new TSendMail(s, mailList_, target_);
    worker_ = worker;
    worker->start();
}

void TMailSendStep::SendCardByMailClient(int row) {
    BuildMailList({row});
    // The list is empty when the row no longer exists, and then nothing is handed over.
    if (mailList_->isEmpty()) {
        unlock();
        return;
    }
    const TMailInfo& m = mailList_->first();
    QStringList pairs{QStringLiteral("to=") + m.To, QStringLiteral("subject=") + m.Subject, QStringLiteral("body=") + m.Body};
    // Attachments are numbered from 0: "attachment0=first path", "attachment1=second path", and so
    // on.
    for (int i = 0; i < m.Attachments.size(); ++i) pairs << QStringLiteral("attachment%1=%2").arg(i).arg(m.Attachments[i]);
    setRunActive(true);
    const quintptr handle = quintptr(btnSendMail->window()->winId());
    // The callback holds this run's list itself, so Sent is set on it even after mailList_ has
    // been replaced by a later run.
    const std::shared_ptr<TMailList> list = mailList_;
    MailClientSendAsync(handle, pairs, this, [this, list, row](uint32_t result) {
        setRunActive(false);
        if (result == MailClientHandedOver) {
            // The row is looked up again, since the list may have been sorted or edited while the
            // mail program was open.
            const int now = currentRow(row);
            if (now >= 0) contacts_->MarkContactSent(now);
            (*list)[0].Sent = true;
        }
        unlock();
        // Nothing was shown to the user, so the contact is not marked as sent.
        if (result != MailClientHandedOver)
            show(result == MailClientUnavailable
                     ? QStringLiteral("No mail program could be opened. Set a default mail program for your desktop, "
                                      "or untick \"Send via mail client\" to send through the SMTP server.")
                     : QStringLiteral("The mail program could not take the mail (error %1).").arg(result));
    });
}

// Finds the row that now holds the contact a notice refers to. An index unknown to the run is
// returned as it is when it is below Count, so a negative one still means none. A known index is
// returned when its row still has the same name and address; otherwise the first row that matches
// is returned, and -1 when none does. Example: the contact of row 3 sorted to row 0 gives 0.
int TMailSendStep::currentRow(int contactIndex) const {
    const auto it = runContacts_.constFind(contactIndex);
    if (it == runContacts_.constEnd()) return contactIndex < contacts_->Count() ? contactIndex : -1;
    auto same = [&](int row) {
        const Contact c = contacts_->ContactAt(row);
        return c.Name == it->name && c.Email == it->email;
    };
    if (contactIndex >= 0 && contactIndex < contacts_->Count() && same(contactIndex)) return contactIndex;
    for (int row = 0; row < contacts_->Count(); ++row)
        if (same(row)) return row;
    return -1;
}

void TMailSendStep::customEvent(QEvent* event) {
    // Only mail events are handled here; any other custom event is ignored.
    if (TMailEvent::IsMailEvent(event)) handle(static_cast<TMailEvent*>(event)->notice);
}

void TMailSendStep::handle(const MailNotice& n) {
    switch (n.message) {
    case WM_MAILPROGRESS:
        // wParam carries the current mail's percentage and lParam that of the whole run.
        pbarSingleMailProgress->setValue(int(n.wParam));
        pbarMailProgress->setValue(int(n.lParam));
        break;
    case WM_MAILBEGIN:
        // lParam carries the contact index the mail was built with, which currentRow maps to the
        // row that holds that contact now.
        if (const int row = currentRow(int(n.lParam)); row >= 0) {
            contacts_->MarkContactSending(row);
            sendingRowSeen_ = true;
        }
        break;
    case WM_MAILEND:
        if (const int row = currentRow(int(n.lParam)); row >= 0) contacts_->MarkContactSent(row, n.webCardOnly ? WebCardOnlyNote : QString());
        if (n.webCardOnly) {
            const auto it = runContacts_.constFind(int(n.lParam));
            // Each name is listed once, even if several of its mails fell back to the web card.
            if (it != runContacts_.constEnd() && !runWebCardOnly_.contains(it->name)) runWebCardOnly_ << it->name;
        }
        break;
    case WM_MAILRUNDONE: {
        pbarSingleMailProgress->setValue(0);
        pbarMailProgress->setValue(0);
        setRunActive(false);
        unlock();
        // The closing message adds a paragraph for web-card-only contacts and one for contacts
        // sent without a card, each only when its list is not empty.
        QString text = SentMessage;
        if (!runWebCardOnly_.isEmpty())
            text += QStringLiteral("\n\nThe mail server refused the program card, so these contacts got the web card alone: %1.")
                        .arg(runWebCardOnly_.join(QStringLiteral(", ")));
        if (!runWithoutCard_.isEmpty())
            text += QStringLiteral("\n\nNo card of the chosen kind has been built for these contacts, so their mail went without one: %1.")
                        .arg(runWithoutCard_.join(QStringLiteral(", ")));
        show(text);
        break;
    }
    case WM_MAILRUNFAILED: {
        setRunActive(false);
        unlock();
        const int row = currentRow(int(n.lParam));
        // The mark is cleared only when a begin was seen and the failing contact is the row still
        // marked as sending.
        if (sendingRowSeen_ && row >= 0 && row == contacts_->SendingRow) contacts_->ClearContactSent(contacts_->SendingRow);
        // A refused plain login names the trimmed server and the check box that allows it; any
        // other failure adds the failure's own account, as a sentence, below the general message.
        if (n.failure == SmtpFailure::PlainLogin)
            show(QStringLiteral("The server %1 offers no encrypted connection, so your password was not sent.\n"
                                "To send through this server anyway, tick \"%2\" in step 7.")
                     .arg(TrimBlanksAndControls(edSmtpServer->text()), AllowPlainCaption));
        else
            show(n.detail.isEmpty() ? FailedMessage : FailedMessage + QLatin1Char('\n') + Sentence(n.detail));
        break;
    }
    default:
        break;
    }
}

}  // namespace velmora
