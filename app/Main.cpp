#include "Main.h"

#include "SideFiles.h"
#include "card/CardDraft.h"
#include "card/ui/BuildStep.h"
#include "core/CommandLock.h"
#include "core/Definition.h"
#include "core/Ini.h"
#include "greeting/ui/LiteralEditor.h"
#include "mail/SavedTexts.h"
#include "mail/ui/ContactList.h"
#include "mail/ui/MailComposition.h"
#include "sound/ui/RecorderPanel.h"
#include "ui/Platform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace velmora {

namespace {

constexpr int ClientWidth = 802;
constexpr int ClientHeight = 601;
constexpr int BannerHeight = 25;

const char* const StepCaptions[7] = {"1: Cover Picture",   "2: Card Music",     "3: Greeting Background",
                                     "4: Literal && Audio", "5: Contact Info.", "6: Build Card",
                                     "7: Send to Friends"};

QFrame* panel(QWidget* parent, const char* name, const QRect& geometry) {
    auto* f = new QFrame(parent);
    f->setObjectName(QLatin1String(name));
    f->setGeometry(geometry);
    return f;
}

}  // namespace

TfrmMain::TfrmMain(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral(" Velmora"));

    // Audio libraries need no registration here; the calls find nothing and change nothing.
    for (const char* name : {"NCTAudioFile.dll", "NCTAudioPlayer.dll", "NCTAudioRecord.dll", "NCTAudioVisualization.dll"})
        RegisterComServer(GetSystemFolder() + QLatin1Char('/') + QLatin1String(name), true);

    if (AppFolder().isEmpty()) InitFolders();

    Card = new CardDraft(this);
    Lock = new CommandLock(this);

    buildLayout();
    contactList = new TContactList(plContactList, this);
    contactList->SortingAllowed = [this] { return Lock->CommandsEnabled(); };
    connect(Lock, &CommandLock::Changed, contactList, &TContactList::SetCommandsEnabled);
    mailComposition = new TMailComposition(plMailSubjectBack, plMailBody, plMailAttachment);

    createSoundAndGreeting();
    createPictureSteps();
    createBuildStep();
    createSendStep();
    createWizard();

    CoverBrowserIdle = BackgroundBrowserIdle = CoverViewerIdle = BackgroundViewerIdle = false;

    loadSideFiles();

    pcSteps->setCurrentIndex(0);
    ShowStepGuide(0);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(ClientWidth / 2, ClientHeight / 2));
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::buildLayout() {
    setFixedSize(ClientWidth, ClientHeight);

    auto* banner = new QLabel(this);
    banner->setObjectName(QStringLiteral("lbBanner"));
    banner->setGeometry(0, 0, ClientWidth, BannerHeight);
    banner->setText(QStringLiteral("  <b>Velmora</b> &nbsp;<span style=\"color:#dfe8ff\">greeting cards for everyone you know</span>"));
    banner->setStyleSheet(QStringLiteral("QLabel { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #35407a, "
                                         "stop:1 #7a4a8c); color: white; }"));

    const int top = BannerHeight;
    auto* plPreview = panel(this, "plPreview", QRect(1, top, 800, 288));
    plPreviewLeft = panel(plPreview, "plPreviewLeft", QRect(0, 0, 396, 288));
    auto* divider = panel(plPreview, "spPreview", QRect(396, 0, 4, 288));
    divider->setFrameShape(QFrame::VLine);
    plPreviewRight = panel(plPreview, "plPreviewRight", QRect(400, 0, 400, 288));
    for (QFrame* f : {plPreviewLeft, plPreviewRight}) {
        f->setFrameShape(QFrame::StyledPanel);
        f->setAutoFillBackground(true);
        QPalette pal = f->palette();
        pal.setColor(QPalette::Window, QColor(0x30, 0x30, 0x38));
        f->setPalette(pal);
        auto* hint = new QLabel(f == plPreviewLeft ? QStringLiteral("Cover picture") : QStringLiteral("Greeting background"), f);
        hint->setObjectName(QStringLiteral("lbPreviewHint"));
        hint->setAlignment(Qt::AlignCenter);
        hint->setGeometry(f->rect());
        hint->setStyleSheet(QStringLiteral("QLabel { color: #8a8aa0; }"));
    }
    plContactList = panel(plPreview, "plContactList", QRect(0, 0, 800, 288));
    plContactList->setAutoFillBackground(true);
    plContactList->hide();

    plHelp = panel(this, "plHelp", QRect(1, top + 288, 800, 73));
    plHelp->setFrameShape(QFrame::StyledPanel);
    auto* caption = new QLabel(plHelp);
    caption->setGeometry(1, 1, 798, 24);
    caption->setText(QStringLiteral("<table width=\"100%\"><tr><td>&nbsp;<b>Smart Guide</b></td>"
                                    "<td align=\"right\" style=\"color:white\">Click Here --&gt;&nbsp;</td></tr></table>"));
    caption->setStyleSheet(QStringLiteral("QLabel { background: #5b6fa8; color: white; }"));
    for (int i = 0; i < 7; ++i) {
        QFrame* g = panel(plHelp, nullptr, QRect(8, 100, 777, 36));
        g->setObjectName(QStringLiteral("plHelpStep%1").arg(i + 1));
        g->setAutoFillBackground(true);
        QPalette pal = g->palette();
        pal.setColor(QPalette::Window, Qt::white);
        g->setPalette(pal);
        guidePanels_[i] = g;  // the smart guide fills it (SmartGuide.cpp)
    }

    auto* stepArea = panel(this, "plSteps", QRect(1, top + 288 + 73, 800, 215));
    pcSteps = new QTabWidget(stepArea);
    pcSteps->setObjectName(QStringLiteral("pcSteps"));
    pcSteps->setGeometry(0, 0, 729, 215);
    // Seven captions must fit the 729-pixel control without scroll arrows.
    pcSteps->tabBar()->setUsesScrollButtons(false);
    pcSteps->tabBar()->setExpanding(false);
    pcSteps->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 4px 5px; }"));
    QFont tabFont = pcSteps->tabBar()->font();
    tabFont.setPointSizeF(tabFont.pointSizeF() * 0.88);
    pcSteps->tabBar()->setFont(tabFont);
    for (int i = 0; i < 7; ++i) {
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("tsStep%1").arg(i + 1));
        pcSteps->addTab(page, QString::fromLatin1(StepCaptions[i]));
    }
    // Step pages: 723 by 187 inside the tab frame.
    auto page = [this](int i) { return pcSteps->widget(i); };
    // The folder trees are 233 wide, beside a 5-pixel splitter (4 on the music step).
    plThumbFilelist1 = panel(page(0), "plThumbFilelist1", QRect(2, 2, 233, 183));
    plThumb1 = panel(page(0), "plThumb1", QRect(240, 2, 481, 183));
    plMusicFilelist = panel(page(1), "plMusicFilelist", QRect(2, 2, 233, 183));
    plPlay = panel(page(1), "plPlay", QRect(239, 2, 482, 183));
    plThumbFilelist2 = panel(page(2), "plThumbFilelist2", QRect(2, 2, 233, 183));
    plThumb2 = panel(page(2), "plThumb2", QRect(240, 2, 481, 183));
    plRecord = panel(page(3), "plRecord", QRect(2, 2, 330, 183));
    plLiteral = panel(page(3), "plLiteral", QRect(336, 2, 385, 183));
    plMailSubjectBack = panel(page(4), "plMailSubjectBack", QRect(2, 2, 719, 28));
    plMailBody = panel(page(4), "plMailBody", QRect(2, 32, 270, 153));
    plLiteral1 = panel(page(4), "plLiteral1", QRect(276, 32, 250, 153));
    plMailAttachment = panel(page(4), "plMailAttachment", QRect(530, 32, 191, 153));
    plBuildCard = panel(page(5), "plBuildCard", QRect(2, 2, 719, 183));
    plSendMail = panel(page(6), "plSendMail", QRect(2, 2, 719, 183));

    auto* tools = panel(stepArea, "plTools", QRect(729, 0, 71, 215));
    auto makeTool = [&](const char* name, const char* hint, QStyle::StandardPixmap icon, int y) {
        auto* b = new QToolButton(tools);
        b->setObjectName(QLatin1String(name));
        b->setToolTip(QLatin1String(hint));
        b->setText(QLatin1String(hint));
        b->setIcon(style()->standardIcon(icon));
        b->setIconSize(QSize(28, 28));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        b->setGeometry(6, y, 60, 56);
        return b;
    };
    btnHome = makeTool("btnHome", "Home", QStyle::SP_DirHomeIcon, 22);
    btnHelp = makeTool("btnHelp", "Help", QStyle::SP_DialogHelpButton, 84);
    btnExit = makeTool("btnExit", "Exit", QStyle::SP_DialogCloseButton, 146);
    connect(btnExit, &QToolButton::clicked, this, &QWidget::close);
}

QWidget* TfrmMain::StepPage(int index) const { return pcSteps->widget(index); }

void TfrmMain::ShowStepGuide(int index) {
    for (QFrame* g : guidePanels_) g->move(8, 100);
    if (index >= 0 && index < 7) guidePanels_[index]->move(8, 32);
    plHelp->update();
}

void TfrmMain::loadSideFiles() {
    // A save killed half-way (power cut, kill) leaves its temporary file; nothing else will
    // ever remove it.
    RemoveStaleSaveFiles(SideFileFolder(), SideFileNames());
    // Settings, then contacts, then the saved texts; saved in the same order on close.
    LoadSettings();
    contactList->LoadContacts();
    mailComposition->LoadMailBody();
    Literal->LoadLiteralFile(SideFilePath(LiteralFileName));
    mailComposition->LoadAttachments();

    // A file too large to load (or a pipe in its place) is said once the window is up.
    const QString refused = SideFileLoadMessage(SideFileNames());
    if (!refused.isEmpty())
        QMetaObject::invokeMethod(this, [this, refused] { ShowMessage(this, refused); }, Qt::QueuedConnection);
}

void TfrmMain::saveSideFiles() {
    // Settings, then contacts, then the saved texts, as they were loaded. A file that cannot be
    // saved is named to the user; the close goes on all the same.
    QStringList failed;
    auto saved = [&failed](const QString& name, bool ok) {
        if (!ok) failed << name;
    };
    // Text typed on step 5 and not yet carried over is the newest greeting: it is what is kept.
    Literal->SyncEditors();
    saved(SettingsFileName, SaveSettings());
    saved(ContactFileName, contactList->SaveContacts());
    saved(MailBodyFileName, mailComposition->SaveMailBody());
    saved(LiteralFileName, Literal->SaveLiteralFile(SideFilePath(LiteralFileName)));
    saved(AttachmentListFileName, mailComposition->SaveAttachments());
    emit SideFilesSaved();
    if (!failed.isEmpty()) ShowMessage(nullptr, SideFileSaveMessage(failed));
}

void TfrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    Recorder->SetUpAudio();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (closed_) {
        event->accept();
        return;
    }
    if (StopMusic) StopMusic();
    if (StopVoice) StopVoice();
    Lock->SetClosing();

    // A running build ends after its current card and then asks for the close again.
    const bool buildIdle = !BuildStep || !BuildStep->Busy();
    if (CoverBrowserIdle && BackgroundBrowserIdle && CoverViewerIdle && BackgroundViewerIdle && buildIdle) {
        closed_ = true;
        event->accept();
        hide();
        saveSideFiles();
        return;
    }
    event->ignore();
    if (!buildIdle) BuildStep->Cancel();
    requestStop(CoverBrowserIdle, StopCoverBrowser, &TfrmMain::CoverBrowserStopped);
    requestStop(CoverViewerIdle, StopCoverViewer, &TfrmMain::CoverViewerStopped);
    requestStop(BackgroundBrowserIdle, StopBackgroundBrowser, &TfrmMain::BackgroundBrowserStopped);
    requestStop(BackgroundViewerIdle, StopBackgroundViewer, &TfrmMain::BackgroundViewerStopped);
}

void TfrmMain::requestStop(bool idle, const std::function<void()>& stop, void (TfrmMain::*stopped)()) {
    if (idle) return;
    if (stop) {
        stop();
        return;
    }
    // No component, so no worker: it reports at once, but after this close request has been
    // refused, as a real component's report would.
    QMetaObject::invokeMethod(this, stopped, Qt::QueuedConnection);
}

void TfrmMain::componentStopped(bool* idleFlag) {
    *idleFlag = true;
    if (Lock->Closing() && !closed_) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TfrmMain::CoverBrowserStopped() { componentStopped(&CoverBrowserIdle); }
void TfrmMain::BackgroundBrowserStopped() { componentStopped(&BackgroundBrowserIdle); }
void TfrmMain::CoverViewerStopped() { componentStopped(&CoverViewerIdle); }
void TfrmMain::BackgroundViewerStopped() { componentStopped(&BackgroundViewerIdle); }

}  // namespace velmora
