// The steps that make the card: each writes the card draft through its methods, and step 6
// builds from it.
#include "Main.h"

#include "card/CardDraft.h"
#include "card/ui/BuildStep.h"
#include "core/CommandLock.h"
#include "core/Definition.h"
#include "greeting/ui/LiteralEditor.h"
#include "greeting/ui/formTextProperty.h"
#include "mail/ui/ContactList.h"
#include "pictures/ui/PictureStep.h"
#include "pictures/ui/Thumbnailer.h"
#include "pictures/ui/Viewer.h"
#include "pictures/ui/formFullSizeView.h"
#include "sound/ui/MusicStep.h"
#include "sound/ui/RecorderPanel.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTextEdit>

namespace velmora {

namespace {

CardFont CardFontOf(const GreetingFont& f) {
    return {f.name, f.size, f.bold, f.italic, f.underline, f.strikeOut, f.color};
}

}  // namespace

void TfrmMain::createSoundAndGreeting() {
    MusicStep = new TMusicStep(plMusicFilelist, plPlay, AppFolder() + MusicFolderName, MediaPlayer::Output::Default, this);
    StopMusic = [this] { MusicStep->CloseRequested(); };
    Recorder = new TRecorderPanel(plRecord);
    Recorder->StopMusic = [this] { MusicStep->btnMusicStopClick(); };
    StopVoice = [this] { Recorder->Stop(); };
    connect(MusicStep, &TMusicStep::MusicFileChanged, Card, &CardDraft::SetMusicFile);
    connect(Recorder, &TRecorderPanel::VoiceGreetingFileChanged, Card, &CardDraft::SetVoiceGreetingFile);

    frmTextProperty = new TfrmTextProperty(this);
    Literal = new TLiteralGreeting(plLiteral, plLiteral1, frmTextProperty, this);
    // The text is read from the step-4 editor when a check or a build asks; its look is the
    // draft's at every change.
    Card->SetGreetingTextSource([this] { return Literal->GreetingText(); });
    auto greeting = [this] {
        Card->SetGreeting({CardFontOf(Literal->DefaultFont()), Literal->Scrolling(), Literal->SpeedText()});
    };
    connect(Literal, &TLiteralGreeting::FormatChanged, this, greeting);
    greeting();
}

void TfrmMain::createPictureSteps() {
    frmFullSizeView = new TfrmFullSizeView(this);
    CoverStep = new TPictureStep(1, plThumbFilelist1, plThumb1, plPreviewLeft, this);
    GreetingStep = new TPictureStep(2, plThumbFilelist2, plThumb2, plPreviewRight, this);
    CoverBrowser = CoverStep->Browser;
    GreetingBrowser = GreetingStep->Browser;
    CoverViewer = CoverStep->Viewer;
    GreetingViewer = GreetingStep->Viewer;

    auto wire = [this](TPictureStep* step, bool* browserIdle, bool* viewerIdle, void (TfrmMain::*browserStopped)(),
                       void (TfrmMain::*viewerStopped)()) {
        connect(step, &TPictureStep::BrowserBusy, this, [browserIdle] { *browserIdle = false; });
        connect(step, &TPictureStep::BrowserStopped, this, browserStopped);
        connect(step, &TPictureStep::ViewerBusy, this, [viewerIdle] { *viewerIdle = false; });
        connect(step, &TPictureStep::ViewerStopped, this, viewerStopped);
    };
    wire(CoverStep, &CoverBrowserIdle, &CoverViewerIdle, &TfrmMain::CoverBrowserStopped, &TfrmMain::CoverViewerStopped);
    wire(GreetingStep, &BackgroundBrowserIdle, &BackgroundViewerIdle, &TfrmMain::BackgroundBrowserStopped,
         &TfrmMain::BackgroundViewerStopped);
    // A pick is the card's picture at once, whether or not the viewer can show it.
    connect(CoverStep, &TPictureStep::PicturePicked, Card, &CardDraft::PickCoverPicture);
    connect(GreetingStep, &TPictureStep::PicturePicked, Card, &CardDraft::PickGreetingPicture);
    connect(CoverStep, &TPictureStep::ViewerClicked, this, [this](const QString& path) {
        CoverStep->ShowFullSize(frmFullSizeView, path, Card->CoverPictureWidth(), Card->CoverPictureHeight());
    });
    connect(GreetingStep, &TPictureStep::ViewerClicked, this, [this](const QString& path) {
        GreetingStep->ShowFullSize(frmFullSizeView, path, Card->GreetingPictureWidth(), Card->GreetingPictureHeight());
    });
    // The checks and the builds take each picture as its viewer shows it.
    Card->SetCoverRenderSource([this] { return CoverRenderJob(); });
    Card->SetGreetingRenderSource([this] { return GreetingRenderJob(); });

    // Side folders beside the program open at start.
    CoverStep->Start(AppFolder() + CoverFolderName);
    GreetingStep->Start(AppFolder() + GreetingFolderName);

    StopCoverBrowser = [this] { CoverBrowser->Stop(); };
    StopBackgroundBrowser = [this] { GreetingBrowser->Stop(); };
    StopCoverViewer = [this] { CoverViewer->Stop(); };
    StopBackgroundViewer = [this] { GreetingViewer->Stop(); };
}

ViewerRenderJob TfrmMain::CoverRenderJob() const { return CoverViewer ? CoverViewer->CurrentRenderJob() : ViewerRenderJob{}; }

ViewerRenderJob TfrmMain::GreetingRenderJob() const {
    return GreetingViewer ? GreetingViewer->CurrentRenderJob() : ViewerRenderJob{};
}

void TfrmMain::createBuildStep() {
    BuildContacts contacts;
    contacts.Selected = [this] {
        BuildContact c;
        c.row = contactList->GetSelectedContact(&c.name, &c.nickName, &c.email);
        return c;
    };
    contacts.Ticked = [this] {
        QList<BuildContact> ticked;
        for (int row : contactList->TickedRows()) {
            const Contact c = contactList->ContactAt(row);
            ticked.append({row, c.Name, c.NickName, c.Email});
        }
        return ticked;
    };
    contacts.MarkBuilt = [this](int row) { contactList->MarkContactBuilt(row); };
    BuildStep = new TBuildStep(plBuildCard, Card, Lock, std::move(contacts), this);
    BuildStep->CheckCardInputs = [this] { return CheckCardInputs(); };
    BuildStep->StopSounds = [this] {
        if (StopVoice) StopVoice();
        if (MusicStep) MusicStep->btnMusicStopClick();
    };
    connect(BuildStep, &TBuildStep::StepWanted, this, [this] { pcSteps->setCurrentIndex(5); });
    // A build still running when the close was asked for ends after its current card; the
    // close is asked for again then.
    connect(BuildStep, &TBuildStep::BuildFinished, this, [this] {
        if (Lock->Closing()) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    });
}

}  // namespace velmora
