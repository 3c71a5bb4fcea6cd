#pragma once
// The controls of the voice greeting recorder (left half of step 4), wired to TVoiceRecorder.

#include "AudioVisualization.h"
#include "sound/Recorder.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QSlider;
class QTableWidget;

namespace velmora {

class TGuardedSelectionModel;

class TRecorderPanel : public QWidget {
    Q_OBJECT
public:
    // Fills the given panel. A null backend means the program-wide one, which is looked for
    // off the user-interface thread: the devices fill in when the sound server answers.
    explicit TRecorderPanel(QWidget* panel, std::shared_ptr<AudioBackend> backend = {});

    TVoiceRecorder* Recorder() const { return rec_; }
    // Audio set-up, when the main window is shown (or as soon as the backend is known).
    void SetUpAudio();
    // btnGreetingStopClick: ends a recording or a playback.
    void Stop() { rec_->Stop(); }
    // The music step's stop.
    std::function<void()> StopMusic;
    // The sound server has answered (or the panel was given its backend).
    bool SoundKnown() const { return !backendPending_; }
    // The box that shows the recorder's errors; null until the first one.
    QMessageBox* MessageBox() const { return message_; }

    QPushButton* btnGreetingRecord;
    QPushButton* btnGreetingStop;
    QPushButton* btnGreetingPlay;
    TAudioVisualization* AV;
    QCheckBox* cboxReduceNoise;
    QCheckBox* cboxQualityRecording;
    QLabel* lbRecordVolume;
    QSlider* tbarRecordVolume;
    QLabel* lbRecordFrom;
    QComboBox* comboxSource;
    QTableWidget* lvRecordList;

signals:
    // The card's voice greeting changed (empty: none).
    void VoiceGreetingFileChanged(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showRow(int row);
    void showSelection(int row);
    void showFailure(const QString& text);

    TVoiceRecorder* rec_;
    TGuardedSelectionModel* selection_ = nullptr;
    QMessageBox* message_ = nullptr;
    bool backendPending_ = false;
    bool setUpRequested_ = false;
};

}  // namespace velmora
