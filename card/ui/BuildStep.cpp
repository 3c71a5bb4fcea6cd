// Step 6: card options and the build commands.
#include "BuildStep.h"
#include "PathSelect.h"

#include "card/PreviewSocket.h"
#include "card/WebCard.h"
#include "core/CommandLock.h"
#include "core/Definition.h"
#include "core/PostBox.h"
#include "core/Settings.h"
#include "ui/Platform.h"
#include "ui/UpDown.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QThreadPool>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace velmora {

// What the worker and the step share. The worker reports through the box, which the step closes
// when it goes away, so a late report finds nobody instead of a freed object.
struct TBuildStep::Run {
    Kind kind;
    QList<CardTarget> targets;
    QString folder;  // the card folder the command wrote to
    int done = 0;
    int written = 0;
    QString refused;        // what stopped every card before any was written (a picture, the music)
    QStringList failed;     // "name: why" for each contact that got no card
    QStringList webFailed;  // "name: why" for each program card written without its web card
    std::atomic<bool> stop{false};
    bool previewWritten = false;
    std::unique_ptr<PostBox> box;
};

namespace {

QLabel* label(QWidget* parent, const char* name, const char* text, const QRect& r) {
    auto* l = new QLabel(QLatin1String(text), parent);
    if (name) l->setObjectName(QLatin1String(name));
    l->setGeometry(r);
    return l;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const char* text, const QRect& r, bool on) {
    auto* c = new QCheckBox(QLatin1String(text), parent);
    c->setObjectName(QLatin1String(name));
    c->setGeometry(r);
    c->setChecked(on);
    return c;
}

QPushButton* button(QWidget* parent, const char* name, const char* text, const char* hint, const QRect& r) {
    auto* b = new QPushButton(QLatin1String(text), parent);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(QLatin1String(hint));
    b->setGeometry(r);
    return b;
}

// A number field with its up-down arrows at its right.
TUpDown* numberField(QWidget* parent, QLineEdit** field, const char* name, const char* udName, const QRect& r,
                     int min, int max, int position) {
    *field = new QLineEdit(parent);
    (*field)->setObjectName(QLatin1String(name));
    (*field)->setGeometry(r.x(), r.y(), r.width() - 16, r.height());
    AttachDigitFilter(*field);
    auto* ud = new TUpDown(*field, parent);
    ud->setObjectName(QLatin1String(udName));
    ud->setGeometry(r.right() - 15, r.y(), 16, r.height());
    auto* arrows = new QVBoxLayout(ud);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    for (auto* b : ud->findChildren<QToolButton*>()) {
        b->setFixedSize(16, r.height() / 2);
        arrows->addWidget(b);
    }
    ud->SetRange(min, max);
    ud->SetPosition(position);
    return ud;
}

uint64_t tickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

}  // namespace

TBuildStep::TBuildStep(QWidget* p, CardDraft* card, CommandLock* lock, BuildContacts contacts, QObject* parent)
    : QObject(parent), panel_(p), card_(card), lock_(lock), contacts_(std::move(contacts)) {
    label(p, "lbOutputPath", "Folder for card saving:", QRect(8, 8, 150, 22));
    edOutputPath = new QLineEdit(AppFolder(), p);
    edOutputPath->setObjectName(QStringLiteral("edOutputPath"));
    edOutputPath->setReadOnly(true);
    edOutputPath->setGeometry(160, 8, 270, 22);
    btnSelectPath = new QToolButton(p);
    btnSelectPath->setObjectName(QStringLiteral("btnSelectPath"));
    btnSelectPath->setText(QStringLiteral("..."));
    btnSelectPath->setToolTip(QStringLiteral("Select saving folder"));
    btnSelectPath->setGeometry(434, 8, 26, 22);
    btnFolder = button(p, "btnFolder", "Folder", "Open saving folder", QRect(464, 7, 56, 24));

    cboxLinkURL = checkBox(p, "cboxLinkURL", "Link to URL:", QRect(8, 36, 150, 22), true);
    edLinkURL = new QLineEdit(HomePageURL, p);
    edLinkURL->setObjectName(QStringLiteral("edLinkURL"));
    edLinkURL->setGeometry(160, 36, 360, 22);

    cboxIncludeAudio = checkBox(p, "cboxIncludeAudio", "Include audio greeting in card", QRect(8, 62, 240, 22), true);
    cboxIncludeMusic = checkBox(p, "cboxIncludeMusic", "Include music in card", QRect(260, 62, 240, 22), true);

    gbCardOptions = new QGroupBox(QStringLiteral(" Card options "), p);
    gbCardOptions->setObjectName(QStringLiteral("gbCardOptions"));
    gbCardOptions->setGeometry(8, 88, 512, 72);
    QWidget* g = gbCardOptions;
    rbManualShow = new QRadioButton(QStringLiteral("Show greeting by clicking"), g);
    rbManualShow->setObjectName(QStringLiteral("rbManualShow"));
    rbManualShow->setGeometry(10, 20, 200, 22);
    rbManualShow->setChecked(true);
    rbAutoShow = new QRadioButton(QStringLiteral("Show greetings after "), g);
    rbAutoShow->setObjectName(QStringLiteral("rbAutoShow"));
    rbAutoShow->setGeometry(220, 20, 176, 22);
    udAutoShowTime = numberField(g, &edAutoShowTime, "edAutoShowTime", "udAutoShowTime", QRect(400, 20, 62, 22), 1, 9999, 1);
    lbSec = label(g, "lbSec", "sec", QRect(468, 20, 30, 22));
    cboxLock = checkBox(g, "cboxLock", "Lock to screen center", QRect(10, 44, 200, 22), false);
    cboxAlphaBlend = checkBox(g, "cboxAlphaBlend", "Card alpha blend (0-255)", QRect(220, 44, 176, 22), false);
    udAlphaBlend = numberField(g, &edAlphaBlend, "edAlphaBlend", "udAlphaBlend", QRect(400, 44, 62, 22), 0, 255, 0);
    cboxWebCard = checkBox(p, "cboxWebCard", "Also make a web card (.html)", QRect(8, 164, 240, 22), SettingsValues().WebCard);
    cboxWebCard->setToolTip(QStringLiteral("Beside each card, a web page of the same card that opens in any browser, "
                                           "also on a phone"));
    label(p, "lbCardSystem", "Cards for:", QRect(262, 163, 70, 24));
    cbCardSystem = new QComboBox(p);
    cbCardSystem->setObjectName(QStringLiteral("cbCardSystem"));
    cbCardSystem->addItems({CardSystemWindows, CardSystemLinux, CardSystemBoth});
    cbCardSystem->setToolTip(QStringLiteral("The computers the cards open on: \"Card Anna.exe\" for Windows, "
                                            "\"Card Anna\" for Linux"));
    cbCardSystem->setGeometry(334, 163, 186, 24);

    // The two build buttons sit on panels of their own, which the smart guide points at.
    plBuildCardBack = new QFrame(p);
    plBuildCardBack->setObjectName(QStringLiteral("plBuildCardBack"));
    plBuildCardBack->setGeometry(532, 6, 180, 36);
    btnBuildCard = button(plBuildCardBack, "btnBuildCard", "Build a card", "Build one card each time", QRect(2, 2, 176, 32));
    plBuildCardBatchBack = new QFrame(p);
    plBuildCardBatchBack->setObjectName(QStringLiteral("plBuildCardBatchBack"));
    plBuildCardBatchBack->setGeometry(532, 46, 180, 36);
    btnBuildCardBatch = button(plBuildCardBatchBack, "btnBuildCardBatch", "Batch building", "Build cards for many receivers",
                               QRect(2, 2, 176, 32));
    btnPreviewCard = button(p, "btnPreviewCard", "Preview", "Preview you card", QRect(534, 92, 86, 30));
    btnCancelPreview = button(p, "btnCancelPreview", "Cancel", "Cancel preview", QRect(624, 92, 86, 30));

    // Two lines: the progress (above the bar) while building, what was built and where after.
    lbBuildProgress = label(p, "lbBuildProgress", "", QRect(532, 128, 180, 40));
    lbBuildProgress->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pbBuild = new QProgressBar(p);
    pbBuild->setObjectName(QStringLiteral("pbBuild"));
    pbBuild->setGeometry(534, 152, 176, 16);
    pbBuild->setTextVisible(false);
    lbBuildProgress->hide();
    pbBuild->hide();

    frmPathSelect = new TfrmPathSelect(p->window());

    // Option rules: each box enables what belongs to it, also when the settings set it.
    connect(cboxLinkURL, &QCheckBox::toggled, edLinkURL, &QWidget::setEnabled);
    auto autoShow = [this](bool on) {
        for (QWidget* w : {static_cast<QWidget*>(edAutoShowTime), static_cast<QWidget*>(udAutoShowTime),
                           static_cast<QWidget*>(lbSec)})
            w->setEnabled(on);
    };
    connect(rbAutoShow, &QRadioButton::toggled, this, autoShow);
    autoShow(false);
    auto alphaBlend = [this](bool on) {
        edAlphaBlend->setEnabled(on);
        udAlphaBlend->setEnabled(on);
    };
    connect(cboxAlphaBlend, &QCheckBox::toggled, this, alphaBlend);
    alphaBlend(false);

    connect(card_, &CardDraft::MusicFileChanged, this, &TBuildStep::UpdateIncludeBoxes);
    connect(card_, &CardDraft::VoiceGreetingFileChanged, this, &TBuildStep::UpdateIncludeBoxes);
    UpdateIncludeBoxes();

    // Every option, however it changes (a click, typing, the arrows, the settings), is the
    // draft's at once.
    for (QCheckBox* box : {cboxLinkURL, cboxIncludeAudio, cboxIncludeMusic, cboxLock, cboxAlphaBlend, cboxWebCard})
        connect(box, &QCheckBox::toggled, this, &TBuildStep::writeChoices);
    connect(rbManualShow, &QRadioButton::toggled, this, &TBuildStep::writeChoices);
    for (QLineEdit* field : {edOutputPath, edLinkURL, edAutoShowTime, edAlphaBlend})
        connect(field, &QLineEdit::textChanged, this, &TBuildStep::writeChoices);
    connect(cbCardSystem, &QComboBox::currentTextChanged, this, &TBuildStep::writeChoices);
    writeChoices();

    connect(btnSelectPath, &QToolButton::clicked, this, &TBuildStep::btnSelectPathClick);
    connect(btnFolder, &QPushButton::clicked, this, &TBuildStep::btnFolderClick);
    connect(btnBuildCard, &QPushButton::clicked, this, &TBuildStep::btnBuildCardClick);
    connect(btnBuildCardBatch, &QPushButton::clicked, this, &TBuildStep::btnBuildCardBatchClick);
    connect(btnPreviewCard, &QPushButton::clicked, this, &TBuildStep::btnPreviewCardClick);
    connect(btnCancelPreview, &QPushButton::clicked, this, &TBuildStep::btnCancelPreviewClick);

    RunCard = [](const QString& card) { return QProcess::startDetached(card, {}, TempFolder()); };
}

TBuildStep::~TBuildStep() {
    if (!run_) return;
    run_->stop = true;
    run_->box->Close();
}

void TBuildStep::Cancel() {
    if (run_) run_->stop = true;
}

void TBuildStep::LoadSettings(const SettingsValues& v) {
    // Setting a box runs its rule, so the fields that belong to it follow.
    (v.ManualShow ? rbManualShow : rbAutoShow)->setChecked(true);
    udAutoShowTime->SetPosition(v.AutoShowTime);
    cboxLock->setChecked(v.Lock);
    cboxAlphaBlend->setChecked(v.AlphaBlend);
    udAlphaBlend->SetPosition(v.BlendLevel);
    cboxLinkURL->setChecked(v.LinkToURL);
    cboxIncludeMusic->setChecked(v.IncludeMusic);
    cboxIncludeAudio->setChecked(v.IncludeAudio);
    cboxWebCard->setChecked(v.WebCard);
    cbCardSystem->setCurrentIndex(std::max(0, cbCardSystem->findText(v.CardSystem)));
    edOutputPath->setText(v.OutputPath.trimmed().isEmpty() ? AppFolder() : v.OutputPath);
    edLinkURL->setText(v.LinkURL.trimmed().isEmpty() ? HomePageURL : v.LinkURL);
}

void TBuildStep::SaveSettings(SettingsValues* v) const {
    // A number as typed, kept in range; the arrows' position when the field holds no number.
    auto number = [](const QLineEdit* field, const TUpDown* upDown, int min, int max) {
        bool ok = false;
        const int typed = field->text().trimmed().toInt(&ok);
        return std::clamp(ok ? typed : upDown->Position(), min, max);
    };
    v->ManualShow = rbManualShow->isChecked();
    v->AutoShowTime = number(edAutoShowTime, udAutoShowTime, AutoShowTimeMin, AutoShowTimeMax);
    v->Lock = cboxLock->isChecked();
    v->AlphaBlend = cboxAlphaBlend->isChecked();
    v->BlendLevel = number(edAlphaBlend, udAlphaBlend, BlendLevelMin, BlendLevelMax);
    v->LinkToURL = cboxLinkURL->isChecked();
    v->IncludeMusic = cboxIncludeMusic->isChecked();
    v->IncludeAudio = cboxIncludeAudio->isChecked();
    v->WebCard = cboxWebCard->isChecked();
    v->CardSystem = cbCardSystem->currentText();
    v->OutputPath = edOutputPath->text();
    v->LinkURL = edLinkURL->text();
}

void TBuildStep::UpdateIncludeBoxes() {
    cboxIncludeMusic->setEnabled(!card_->MusicFile().isEmpty());
    cboxIncludeAudio->setEnabled(!card_->VoiceGreetingFile().isEmpty());
}

void TBuildStep::writeChoices() {
    CardChoices c;
    c.OutputPath = edOutputPath->text();
    c.LinkToURL = cboxLinkURL->isChecked();
    c.LinkURL = edLinkURL->text();
    c.IncludeMusic = cboxIncludeMusic->isChecked();
    c.IncludeAudio = cboxIncludeAudio->isChecked();
    c.ManualShow = rbManualShow->isChecked();
    c.AutoShowTime = edAutoShowTime->text();
    c.Lock = cboxLock->isChecked();
    c.AlphaBlend = cboxAlphaBlend->isChecked();
    c.BlendLevel = edAlphaBlend->text();
    c.CardSystem = cbCardSystem->currentText();
    c.WebCard = cboxWebCard->isChecked();
    card_->SetChoices(c);
}

void TBuildStep::btnBuildCardClick() {
    if (Busy() || (CheckCardInputs && !CheckCardInputs())) return;
    const BuildContact c = contacts_.Selected();
    start(Kind::Single, card_->TargetsFor(c.row, c.name, c.nickName, c.email, AppFolder()));
}

void TBuildStep::btnBuildCardBatchClick() {
    // The check asks for a selected row too, although the batch builds the ticked ones.
    if (Busy() || (CheckCardInputs && !CheckCardInputs())) return;
    QList<CardTarget> targets;
    for (const BuildContact& c : contacts_.Ticked())
        targets.append(card_->TargetsFor(c.row, c.name, c.nickName, c.email, AppFolder()));
    start(Kind::Batch, targets);
}

void TBuildStep::btnPreviewCardClick() {
    if (Busy() || (CheckCardInputs && !CheckCardInputs())) return;
    CardTarget t;
    const BuildContact selected = contacts_.Selected();
    t.name = selected.name;
    t.nickName = selected.nickName;
    t.email = selected.email;
    t.outputPath = PreviewCardPath(TempFolder());
    // The preview runs here, so it is always the Linux player's card.
    t.player = CardPlayerFiles(CardSystem::Linux, AppFolder());
    // The running preview is asked to close before its file is replaced; nothing waits for it.
    RequestCardClose(PreviewCardTitle.toStdString());
    if (StopSounds) StopSounds();
    start(Kind::Preview, {t});
}

void TBuildStep::btnCancelPreviewClick() { RequestCardClose(PreviewCardTitle.toStdString()); }

void TBuildStep::start(Kind kind, const QList<CardTarget>& targets) {
    CardBuildSettings settings = card_->Snapshot(AppFolder(), TempFolder());
    if (!targets.isEmpty()) {
        // An empty number field stops the command at its first card, before anything is built;
        // a preview fails silently like every other preview failure.
        if (const auto bad = ReadCardNumbers(card_->NumberTexts(), &settings.options)) {
            if (kind != Kind::Preview) ShowMessage(panel_->window(), NotAnIntegerMessage(*bad));
            return;
        }
    }
    auto run = std::make_shared<Run>();
    run->kind = kind;
    run->targets = targets;
    run->folder = edOutputPath->text();
    run->box = std::make_unique<PostBox>(this);
    run_ = run;
    if (kind != Kind::Preview) lock_->BeginBuild();
    setBuilding(true, int(targets.size()));

    QThreadPool::globalInstance()->start([this, run, settings = std::move(settings)] {
        const QString refused = RunCardBuild(
            settings, run->targets, [run] { return run->stop.load(); },
            [this, run](int index, CardBuildResult result, const QString& why) {
                run->box->Call([this, index, result, why] { cardDone(index, result, why); });
            },
            [this, run](int index, bool written, const QString& error) {
                if (!written) run->box->Call([this, index, error] { webCardFailed(index, error); });
            });
        run->box->Call([this, refused] {
            if (run_) run_->refused = refused;
            finished();
        });
    });
}

void TBuildStep::cardDone(int index, CardBuildResult result, const QString& why) {
    if (!run_) return;
    run_->done = index + 1;
    pbBuild->setValue(run_->done);
    lbBuildProgress->setText(QStringLiteral("Card %1 of %2 built").arg(run_->done).arg(run_->targets.size()));
    if (run_->kind == Kind::Preview) {
        run_->previewWritten = result == CardBuildResult::Written;
        return;
    }
    // The window stays live during a batch, so the build step is brought forward once, with the
    // first card, rather than pulled back over whatever step the user moved to since.
    if (index == 0) emit StepWanted();
    // Only a contact whose card is there counts as built: a build time would otherwise claim a
    // card that the mail cannot carry.
    if (result == CardBuildResult::Written) {
        ++run_->written;
        contacts_.MarkBuilt(run_->targets[index].row);
    } else {
        run_->failed << QStringLiteral("%1: %2").arg(run_->targets[index].name, why);
    }
}

void TBuildStep::webCardFailed(int index, const QString& error) {
    if (!run_) return;
    run_->webFailed << QStringLiteral("%1: %2").arg(run_->targets[index].name, error);
}

void TBuildStep::finished() {
    const std::shared_ptr<Run> run = std::move(run_);
    if (!run) return;
    setBuilding(false, 0);
    if (run->kind == Kind::Preview) {
        if (run->previewWritten && !lock_->Closing() && RunCard) RunCard(run->targets.first().outputPath);
    } else {
        lock_->EndBuild();
    }
    // A window closing meanwhile asks for its close again when it hears of the end.
    emit BuildFinished();
    if (lock_->Closing()) return;
    // A finished build says so where the user looks, without a box to dismiss; only what went
    // wrong asks for attention.
    if (run->kind != Kind::Preview && run->refused.isEmpty()) {
        const QString folder = QDir::toNativeSeparators(run->folder);
        const QString count = run->written == 1 ? QStringLiteral("1 card built in") : QStringLiteral("%1 cards built in").arg(run->written);
        // The folder on a line of its own, a long one cut in its middle so that its start and its
        // own name both show; the whole of it in the tooltip.
        lbBuildProgress->setText(count + QLatin1Char('\n') +
                                 lbBuildProgress->fontMetrics().elidedText(folder, Qt::ElideMiddle, lbBuildProgress->width()));
        lbBuildProgress->setToolTip(count + QLatin1Char(' ') + folder);
        lbBuildProgress->show();
    }
    // One message for the whole command, however many cards went wrong.
    QStringList told;
    if (!run->refused.isEmpty()) {
        // Also for a preview, which otherwise fails in silence: a card of this picture or tune
        // could never show, and nothing else would say why.
        told << run->refused + QStringLiteral(" No card was built.");
    } else if (run->kind != Kind::Preview && !run->failed.isEmpty()) {
        told << QStringLiteral("%1 of the %2 card(s) could not be built; a contact left without a card is not marked as "
                               "built:\n%3")
                    .arg(run->failed.size())
                    .arg(run->targets.size())
                    .arg(run->failed.join(QLatin1Char('\n')));
    }
    if (!run->webFailed.isEmpty())
        told << QStringLiteral("No web card was written for %1 contact(s); their cards themselves were built:\n%2")
                    .arg(run->webFailed.size())
                    .arg(run->webFailed.join(QLatin1Char('\n')));
    if (!told.isEmpty()) ShowMessage(panel_->window(), told.join(QStringLiteral("\n\n")));
}

void TBuildStep::setBuilding(bool on, int total) {
    for (QPushButton* b : {btnBuildCard, btnBuildCardBatch, btnPreviewCard}) b->setEnabled(!on);
    pbBuild->setRange(0, std::max(total, 1));
    pbBuild->setValue(0);
    lbBuildProgress->setText(on ? QStringLiteral("Building %1 card(s)...").arg(total) : QString());
    lbBuildProgress->setToolTip(QString());
    pbBuild->setVisible(on && total > 0);
    lbBuildProgress->setVisible(on && total > 0);
}

bool TBuildStep::TakeOutputFolder(const QString& folder) {
    // The probe never replaces a file that is there: a name in use is passed over.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString ticks = QString::number(tickCount() + uint64_t(attempt));
        const QString probe = folder + ticks + QLatin1Char('.') + ticks;
        const int fd = ::open(QFile::encodeName(probe).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(QFile::encodeName(probe).constData());
            edOutputPath->setText(folder);
            return true;
        }
        if (errno != EEXIST) break;
    }
    ShowMessage(panel_->window(), QStringLiteral("The path can't set as output path"));
    return false;
}

void TBuildStep::btnSelectPathClick() {
    const QString folder = frmPathSelect->Execute(edOutputPath->text());
    if (folder.isEmpty()) return;
    TakeOutputFolder(folder);
}

// The folder is always a local path, whatever characters its name holds.
void TBuildStep::btnFolderClick() { QDesktopServices::openUrl(QUrl::fromLocalFile(edOutputPath->text())); }

}  // namespace velmora
