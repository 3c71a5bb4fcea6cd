#pragma once
// The main window: owns every control, component and dialog for the whole run, wires the steps
// to the card being made and to the command lock, and carries the start-up and the closing
// protocol that waits for the picture workers before saving the side files. The card's state is
// the draft's, not the window's.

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

class CardDraft;
class CommandLock;
class TBuildStep;
class TContactList;
class TPictureStep;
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

    // The card being made, which the steps write and the checks and builds read.
    CardDraft* Card = nullptr;
    // The lock of the contact and send commands while a build or a mail run is under way, and
    // whether the window has been asked to close.
    CommandLock* Lock = nullptr;

    // Closing protocol state, read and written on the user-interface thread only.
    bool CoverBrowserIdle = false;
    bool BackgroundBrowserIdle = false;
    bool CoverViewerIdle = false;
    bool BackgroundViewerIdle = false;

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

    // Pictures (steps 1 and 3): the two steps, and their browsers and viewers.
    TPictureStep* CoverStep = nullptr;
    TPictureStep* GreetingStep = nullptr;
    TThumbnail* CoverBrowser = nullptr;
    TThumbnail* GreetingBrowser = nullptr;
    TViewer* CoverViewer = nullptr;
    TViewer* GreetingViewer = nullptr;
    TfrmFullSizeView* frmFullSizeView = nullptr;  // a picked picture at its own size
    // What a build needs of each viewer's picture, taken now and rendered on any thread.
    ViewerRenderJob CoverRenderJob() const;
    ViewerRenderJob GreetingRenderJob() const;

    // Step 7 and the settings file.
    TMailSendStep* MailSend = nullptr;
    TPasswordStore* PasswordStore = nullptr;
    // The settings as last loaded or saved; keys whose controls are elsewhere keep their values here.
    SettingsValues Settings;
    // "Velmora.ini" into the steps' controls, and back; saving never stops the close. False when
    // the file was not written (the close names it with the other side files).
    void LoadSettings();
    bool SaveSettings();

    QWidget* StepPage(int index) const;
    void ShowStepGuide(int index);

    // ---- Step wizard, build step and smart guide (MainWizard.cpp, SmartGuide.cpp)
    TBuildStep* BuildStep = nullptr;  // step 6: the card options and the build commands
    TSmartGuide* Guide = nullptr;     // the guide's link labels and highlight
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

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildLayout();
    // Each part of the window wires its steps in a file of its own (app/Main*.cpp).
    void createSoundAndGreeting();  // steps 2 and 4 (MainCard.cpp)
    void createPictureSteps();      // steps 1 and 3, the viewers (MainCard.cpp)
    void createBuildStep();         // step 6 and the build commands (MainCard.cpp)
    void createSendStep();          // step 7 and mail sending (MainSend.cpp)
    void createWizard();            // step changes, number fields, Home, Help, guide (MainWizard.cpp)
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
