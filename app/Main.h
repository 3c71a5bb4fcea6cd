#pragma once
// The main window: owns every control, component and dialog for the whole run and carries the
// closing protocol that waits for the picture workers before saving the side files.

#include "core/Settings.h"
#include "pictures/ViewerRender.h"

#include <QWidget>
#include <array>
#include <functional>

class QFrame;
class QLabel;
class QTabWidget;
class QToolButton;

namespace velmora {

class TBuildStep;
class TContactList;
class TMailSendStep;
class TPasswordStore;
class TMailComposition;
class TMusicStep;
class TRecorderPanel;
class TSmartGuide;
class TLiteralGreeting;
class TfrmTextProperty;
class TThumbnail;
class TViewer;
class TfrmFullSizeView;

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Card inputs shared between the steps; full paths, empty when none.
    QString CoverPictureFile;
    QString GreetingPictureFile;
    QString CoverSourceFile;
    QString GreetingSourceFile;
    QString MusicFile;
    QString VoiceGreetingFile;

    // Closing protocol state, read and written on the user-interface thread only.
    bool CoverBrowserIdle = false;
    bool BackgroundBrowserIdle = false;
    bool CoverViewerIdle = false;
    bool BackgroundViewerIdle = false;
    bool ClosingRequested = false;
    bool CommandsEnabled = false;

    // Stop requests of the four picture components. Each answers, now or when its worker has
    // ended, through the matching ...Stopped slot. An unset one stands for a component with no
    // worker running, which reports at once.
    std::function<void()> StopCoverBrowser;
    std::function<void()> StopBackgroundBrowser;
    std::function<void()> StopCoverViewer;
    std::function<void()> StopBackgroundViewer;
    // Ends music and voice playback before closing.
    std::function<void()> StopMusic;
    std::function<void()> StopVoice;

    QTabWidget* pcSteps = nullptr;
    QFrame* plPreviewLeft = nullptr;
    QFrame* plPreviewRight = nullptr;
    QFrame* plContactList = nullptr;
    QFrame* plHelp = nullptr;
    // The panels of the step pages that the subsystems fill with their controls.
    QFrame* plThumbFilelist1 = nullptr;  // step 1: cover folder tree
    QFrame* plThumb1 = nullptr;          // step 1: cover thumbnail browser
    QFrame* plMusicFilelist = nullptr;   // step 2: music folder tree
    QFrame* plPlay = nullptr;            // step 2: MIDI list and player
    QFrame* plThumbFilelist2 = nullptr;  // step 3: background folder tree
    QFrame* plThumb2 = nullptr;          // step 3: background thumbnail browser
    QFrame* plRecord = nullptr;          // step 4: voice greeting recorder
    QFrame* plLiteral = nullptr;         // step 4: literal greeting editor
    QFrame* plMailSubjectBack = nullptr; // step 5: mail subject
    QFrame* plMailBody = nullptr;        // step 5: mail contents
    QFrame* plLiteral1 = nullptr;        // step 5: copy of the literal greeting
    QFrame* plMailAttachment = nullptr;  // step 5: shared attachments
    QFrame* plBuildCard = nullptr;       // step 6: card options and build commands
    QFrame* plSendMail = nullptr;        // step 7: mail account and send commands
    TContactList* contactList = nullptr;          // in plContactList
    TMailComposition* mailComposition = nullptr;  // subject, body and attachments of step 5
    TMusicStep* MusicStep = nullptr;     // step 2: the music list and player
    QToolButton* btnHome = nullptr;
    QToolButton* btnHelp = nullptr;
    QToolButton* btnExit = nullptr;
    TRecorderPanel* Recorder = nullptr;  // step 4: voice greeting recorder in plRecord

    // The step the last change of step left, however the change came about.
    int LeftStepIndex = 0;
    TfrmTextProperty* frmTextProperty = nullptr;  // the font dialog, kept for the whole run
    TLiteralGreeting* Literal = nullptr;          // richLiteral (step 4) and richLiteral1 (step 5)

    // Pictures (steps 1 and 3): the browsers and viewers, and the picked pictures' sizes.
    TThumbnail* CoverBrowser = nullptr;
    TThumbnail* GreetingBrowser = nullptr;
    TViewer* CoverViewer = nullptr;
    TViewer* GreetingViewer = nullptr;
    int32_t CoverPictureWidth = 0;
    int32_t CoverPictureHeight = 0;
    int32_t GreetingPictureWidth = 0;
    int32_t GreetingPictureHeight = 0;
    TfrmFullSizeView* frmFullSizeView = nullptr;  // a picked picture at its own size
    // What a build needs of each viewer's picture, taken now and rendered on any thread.
    ViewerRenderJob CoverRenderJob() const;
    ViewerRenderJob GreetingRenderJob() const;

    // True while a mail run (step 7) exists; the send commands stay locked until it ends.
    bool MailRunActive = false;
    // Locks or unlocks the contact and send commands while a build or send runs.
    void SetCommandsEnabled(bool on);
    // The send commands of step 7 (MainSend.cpp); called by SetCommandsEnabled.
    void SetSendCommandsEnabled(bool on);

    // Step 7 and the settings file (MainSend.cpp, Settings.cpp).
    TMailSendStep* MailSend = nullptr;
    TPasswordStore* PasswordStore = nullptr;
    // The settings as last loaded or saved; keys whose controls are elsewhere keep their values here.
    SettingsValues Settings;
    // "Velmora.ini" into the controls, and back; saving never stops the close. False when the file
    // was not written (the close names it with the other side files).
    void LoadSettings();
    bool SaveSettings();
    // The step-6 keys, separate so that the card options' controls are wired in one place.
    void LoadBuildStepSettings(const SettingsValues& values);
    void SaveBuildStepSettings(SettingsValues* values) const;

    QWidget* StepPage(int index) const;
    void ShowStepGuide(int index);

    // ---- Step wizard, build step and smart guide (MainWizard.cpp, MainBuild.cpp, SmartGuide.cpp)
    TBuildStep* BuildStep = nullptr;  // step 6: the card options and the build commands
    TSmartGuide* Guide = nullptr;     // the guide's link labels and highlight
    // True while a build command's worker runs; the contact and send commands stay locked.
    bool BuildRunActive = false;
    // Where the input checks and the builds take each viewer's picture from: the viewer's
    // render job unless one of these is set.
    std::function<ViewerRenderJob()> CoverJobSource;
    std::function<ViewerRenderJob()> GreetingJobSource;
    ViewerRenderJob CurrentCoverJob() const;
    ViewerRenderJob CurrentGreetingJob() const;
    bool HasCoverPicture() const;
    bool HasGreetingPicture() const;
    bool HasGreeting() const;
    // True when a card can be built; otherwise shows what is missing and may change the step.
    bool CheckCardInputs();
    // Every change of step, however it came about.
    void pcStepsChange(int index);
    void btnHomeClick();
    void btnHelpClick();

public slots:
    void CoverBrowserStopped();
    void BackgroundBrowserStopped();
    void CoverViewerStopped();
    void BackgroundViewerStopped();

signals:
    // After the settings, contacts and texts have been written on the allowed close.
    void SideFilesSaved();
    // MusicFile or VoiceGreetingFile changed (step 6 enables its include boxes from them).
    void CardSoundsChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildLayout();
    // Each part of the window wires its controls in a file of its own (app/Main*.cpp).
    void createPictureSteps();  // steps 1 and 3, the viewers (MainPictures.cpp)
    void createBuildStep();     // step 6 and the build commands (MainBuild.cpp)
    void createSendStep();      // step 7 and mail sending (MainSend.cpp)
    void createWizard();        // step changes, number fields, Home, Help, guide (MainWizard.cpp)
    void loadSideFiles();
    void saveSideFiles();
    void componentStopped(bool* idleFlag);
    void requestStop(bool idle, const std::function<void()>& stop, void (TfrmMain::*stopped)());

    std::array<QFrame*, 7> guidePanels_{};
    int currentStep_ = 0;  // the step shown, so that a change knows which step it left
    bool shownOnce_ = false;
    bool closed_ = false;
};

}  // namespace velmora
