#pragma once
// TVoiceRecorder: the voice greeting recorder behind the left half of step 4. It drives the audio
// components (AR records, AF2 writes the MP3, AF1 reads one back, AP plays it), names the
// recordings, keeps the record list and its states, and decides the card's VoiceGreetingFile.
// It knows no widgets: the panel shows its rows and forwards the user's actions.

#include "AudioFile.h"
#include "AudioPlayer.h"
#include "AudioRecord.h"

#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <functional>
#include <memory>

namespace velmora {

class TVoiceRecorder : public QObject {
    Q_OBJECT
public:
    struct Row {
        QString recorded;  // file name without folder and extension
        QString status;    // "Recording ...", "Done", "Playing..." or "Playing: 00 : 00 : 03"
        QString duration;
        QString size;
        QString path;      // the file behind the row
    };
    struct Preset {
        int sampleRate, bitRateKbps, channels;
    };
    static constexpr Preset QualityPreset{44100, 128, 2};
    static constexpr Preset StandardPreset{22050, 32, 1};

    // A null backend means the program-wide one (AudioBackend::shared(), which may wait for
    // the sound server: the user-interface passes one it already has).
    explicit TVoiceRecorder(std::shared_ptr<AudioBackend> backend = {}, QObject* parent = nullptr);
    ~TVoiceRecorder() override;
    // Ends a recording or playback and takes the devices of another backend.
    void SetBackend(std::shared_ptr<AudioBackend> backend);
    bool SoundAvailable() const { return backend_->available(); }

    TAudioRecord* AR;
    TAudioPlayer* AP;
    TAudioFile* AF1;
    TAudioFile* AF2;

    QString VoiceGreetingFile;
    QString RecordingFile;
    QDateTime LastRecordTime;
    quint64 RecordStartTick = 0;
    int BlockSize = 0;
    bool IsRecording = false;
    bool IsPlayingGreeting = false;
    bool AllowRecordListChange = false;
    int PlayingRow = -1;
    QVector<int> InputLines;
    int OutputLine = 0;

    // Options, read when a recording starts.
    bool QualityRecording = false;
    bool ReduceNoise = false;
    // Frames the level display shows (its WindowArraySize).
    int WindowArraySize = 256;
    // Where recordings go (default: the program's private temporary folder) and the wall clock
    // that names them; tests set both.
    QString Folder;
    std::function<QDateTime()> Clock = [] { return QDateTime::currentDateTime(); };
    // Stops the music step's playback before a recording.
    std::function<void()> StopMusic;

    // The source box: its items and the selected item; the record volume track bar.
    QStringList SourceItems;
    int SourceItem = -1;
    int RecordVolume = 0;

    const QVector<Row>& Rows() const { return rows_; }
    int SelectedRow() const { return selected_; }

    void SetUpAudio();
    void SourceChanged(int item);
    void RecordVolumeChanged(int volume);
    void Record();
    void Stop();
    // Play, or a click on the list: plays the selected row and makes it the voice greeting.
    void Play();
    // lvRecordListChanging: whether the list may change its selection now.
    bool lvRecordListChanging() const { return AllowRecordListChange; }
    // The list asks to change its selection (-1: none); refused (false) while not allowed.
    bool SelectRow(int row);
    void PollSize();

    // The file name a recording started at this moment would get in the folder.
    static QString RecordingFileFor(const QString& folder, const QDateTime& at);

signals:
    void RowAdded(int row);
    void RowChanged(int row);
    void SelectionChanged(int row);
    void ButtonsChanged(bool recordAndPlayEnabled);
    void VoiceGreetingChanged(const QString& path);
    void ShowSamples(const QVector<int16_t>& samples);
    void SourcesChanged();
    void VolumeChanged(int volume);
    void ListActivated();
    // A component failed; the handler under way ended there. The text is the error's own.
    void Failure(const QString& text);

private:
    bool PrepareRecorder();
    void StopRecorder();
    void PlayGreeting(const QString& path);
    void FeedPlayer();
    void EndGreetingPlayback();
    void SetUpOutputLine();
    void SetUpInputLines();
    void setCell(int row, QString Row::*cell, const QString& text);
    void setVoiceGreeting(const QString& path);
    qint64 fileSize() const;

    std::shared_ptr<AudioBackend> backend_;
    QVector<Row> rows_;
    int selected_ = -1;
    std::unique_ptr<QFile> RecordSizeHandle;
    QTimer tmSize;
};

}  // namespace velmora
