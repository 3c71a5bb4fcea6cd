#pragma once
// The controls of the voice greeting recorder (left half of step 4), wired to TVoiceRecorder.

#include "AudioVisualization.h"
#include "Recorder.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTableWidget;

namespace velmora {

class TRecorderPanel : public QWidget {
    Q_OBJECT
public:
    // Fills the given panel. A null backend means the program-wide one.
    explicit TRecorderPanel(QWidget* panel, std::shared_ptr<AudioBackend> backend = {});

    TVoiceRecorder* Recorder() const { return rec_; }
    // Audio set-up, when the main window is shown.
    void SetUpAudio() { rec_->SetUpAudio(); }
    // btnGreetingStopClick: ends a recording or a playback.
    void Stop() { rec_->Stop(); }
    // The music step's stop; the card's voice greeting changed (empty: none).
    std::function<void()> StopMusic;
    std::function<void(const QString&)> VoiceGreetingChanged;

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showRow(int row);
    void showSelection(int row);

    TVoiceRecorder* rec_;
};

}  // namespace velmora
