#pragma once
// Step 6: the output folder, the card options and the build commands. The options are the
// card draft's choices; the builds take a snapshot of the draft and run on a worker that reports
// card by card, so the window stays live through a long batch.

#include "card/CardDraft.h"

#include <QObject>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace velmora {

class CommandLock;
class TfrmPathSelect;
class TUpDown;
struct SettingsValues;

// A contact a build is for: its row in the contact list, and what its card is named after.
struct BuildContact {
    int row = -1;
    QString name;
    QString nickName;
    QString email;
};

// What step 6 asks of the contact list, which belongs to the mail steps.
struct BuildContacts {
    std::function<BuildContact()> Selected;       // row -1 when no contact is selected
    std::function<QList<BuildContact>()> Ticked;  // in list order
    std::function<void(int row)> MarkBuilt;       // the contact's card is there
};

class TBuildStep : public QObject {
    Q_OBJECT
public:
    // Fills plBuildCard, the step-6 panel of the main window. The step writes its choices into
    // card, builds for the contacts that contacts gives, and takes lock while a build command runs.
    TBuildStep(QWidget* plBuildCard, CardDraft* card, CommandLock* lock, BuildContacts contacts,
               QObject* parent = nullptr);
    ~TBuildStep() override;

    QLineEdit* edOutputPath = nullptr;
    QToolButton* btnSelectPath = nullptr;
    QPushButton* btnFolder = nullptr;
    QCheckBox* cboxLinkURL = nullptr;
    QLineEdit* edLinkURL = nullptr;
    QCheckBox* cboxIncludeAudio = nullptr;
    QCheckBox* cboxIncludeMusic = nullptr;
    QGroupBox* gbCardOptions = nullptr;
    QRadioButton* rbManualShow = nullptr;
    QRadioButton* rbAutoShow = nullptr;
    QLineEdit* edAutoShowTime = nullptr;
    TUpDown* udAutoShowTime = nullptr;
    QLabel* lbSec = nullptr;
    QCheckBox* cboxLock = nullptr;
    QCheckBox* cboxAlphaBlend = nullptr;
    QLineEdit* edAlphaBlend = nullptr;
    TUpDown* udAlphaBlend = nullptr;
    QFrame* plBuildCardBack = nullptr;
    QPushButton* btnBuildCard = nullptr;
    QFrame* plBuildCardBatchBack = nullptr;
    QPushButton* btnBuildCardBatch = nullptr;
    QPushButton* btnPreviewCard = nullptr;
    QPushButton* btnCancelPreview = nullptr;
    QProgressBar* pbBuild = nullptr;
    QLabel* lbBuildProgress = nullptr;
    TfrmPathSelect* frmPathSelect = nullptr;  // the folder dialog, kept for the whole run

    // A web card beside each card that a build command writes (not the preview).
    QCheckBox* cboxWebCard = nullptr;
    // "Cards for:" the systems the built cards run on ("CardSystem"); the preview always runs
    // here, on the Linux player.
    QComboBox* cbCardSystem = nullptr;

    // Runs a finished preview card. The default executes it, detached, with no arguments.
    std::function<bool(const QString& card)> RunCard;
    // The wizard's input checks before any build: true when a card can be built (they show
    // what is missing otherwise). Unset: every build goes ahead.
    std::function<bool()> CheckCardInputs;
    // Ends the voice greeting's and the music's playback before a preview starts.
    std::function<void()> StopSounds;

    // True while a build command's worker runs.
    bool Busy() const { return run_ != nullptr; }
    // Asks a running build to end after its current card (the window is closing).
    void Cancel();

    // The step's keys of "Velmora.ini" into the controls and back.
    void LoadSettings(const SettingsValues& values);
    void SaveSettings(SettingsValues* values) const;
    // The probe of the folder dialog's choice: taken only when a file can be created there.
    bool TakeOutputFolder(const QString& folder);

signals:
    // A build command's worker has ended and the window has taken its last report.
    void BuildFinished();
    // The first card of a build command is done: the build step is to come forward.
    void StepWanted();

public slots:
    void btnBuildCardClick();
    void btnBuildCardBatchClick();
    void btnPreviewCardClick();
    void btnCancelPreviewClick();
    void btnSelectPathClick();
    void btnFolderClick();
    // The include boxes follow the chosen music and voice greeting.
    void UpdateIncludeBoxes();

private:
    enum class Kind { Single, Batch, Preview };
    struct Run;
    void start(Kind kind, const QList<CardTarget>& targets);
    void cardDone(int index, CardBuildResult result, const QString& why);
    void webCardFailed(int index, const QString& error);
    void finished();
    void setBuilding(bool on, int total);
    // The controls into the draft's choices, at every change of one of them.
    void writeChoices();

    QWidget* panel_;
    CardDraft* card_;
    CommandLock* lock_;
    BuildContacts contacts_;
    std::shared_ptr<Run> run_;
};

}  // namespace velmora
