#include "Recorder.h"

#include "Format.h"
#include "core/Definition.h"

#include <QFileInfo>
#include <chrono>

namespace velmora {

namespace {

quint64 tickCount() {
    using namespace std::chrono;
    return quint64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

const QString Done = QStringLiteral("Done");

}  // namespace

TVoiceRecorder::TVoiceRecorder(std::shared_ptr<AudioBackend> backend, QObject* parent) : QObject(parent) {
    if (!backend) backend = AudioBackend::shared();
    backend_ = backend;
    AR = new TAudioRecord(backend, this);
    AP = new TAudioPlayer(backend, this);
    AF1 = new TAudioFile(this);
    AF2 = new TAudioFile(this);
    Folder = TempFolder();

    connect(AR, &TAudioRecord::OnEndBlockRecord, this, [this] { AF2->WriteBlock(AR->GetBlock()); });
    connect(AR, &TAudioRecord::OnTimer, this, [this](qint64, int, int) {
        emit ShowSamples(AR->GetRecentSamples(2 * WindowArraySize));
        if (!rows_.isEmpty()) setCell(int(rows_.size()) - 1, &Row::duration, FormatDuration(qint64(tickCount() - RecordStartTick)));
    });
    // The error's code is not looked at: the recording just stops until the user presses Stop.
    connect(AR, &TAudioRecord::OnError, this, [this](int) { StopRecorder(); });
    connect(AF2, &TAudioFile::OnError, this, [this](int) { StopRecorder(); });
    connect(AP, &TAudioPlayer::OnRequestOnLoadBlock, this, &TVoiceRecorder::FeedPlayer);
    connect(AP, &TAudioPlayer::OnEndBlockPlay, this, &TVoiceRecorder::FeedPlayer);
    connect(AP, &TAudioPlayer::OnTimer, this, [this](qint64 current, int, int) {
        emit ShowSamples(AP->GetRecentSamples(2 * WindowArraySize));
        if (PlayingRow >= 0 && PlayingRow < rows_.size())
            setCell(PlayingRow, &Row::status, QStringLiteral("Playing: ") + FormatDuration(AP->SamplesToMs(current)));
    });
    connect(AP, &TAudioPlayer::OnEndPlay, this, &TVoiceRecorder::EndGreetingPlayback);

    tmSize.setInterval(1000);
    connect(&tmSize, &QTimer::timeout, this, &TVoiceRecorder::PollSize);
    tmSize.start();
}

TVoiceRecorder::~TVoiceRecorder() {
    AR->Stop();
    AP->Stop();
    AF2->Close();
    AF1->Close();
}

void TVoiceRecorder::SetBackend(std::shared_ptr<AudioBackend> backend) {
    Stop();
    backend_ = backend;
    AR->setBackend(backend);
    AP->setBackend(backend);
}

void TVoiceRecorder::setCell(int row, QString Row::*cell, const QString& text) {
    if (row < 0 || row >= rows_.size() || rows_[row].*cell == text) return;
    rows_[row].*cell = text;
    emit RowChanged(row);
}

void TVoiceRecorder::setVoiceGreeting(const QString& path) {
    VoiceGreetingFile = path;
    emit VoiceGreetingChanged(path);
}

qint64 TVoiceRecorder::fileSize() const { return RecordSizeHandle ? RecordSizeHandle->size() : 0; }

void TVoiceRecorder::SetUpAudio() {
    int d = AP->devOutput();
    if (d > AP->devCount()) d = 0;
    AP->setDevOutput(d);

    d = AR->devInput();
    const int n = AR->devCount();
    if (n >= 0) {
        for (int j = 0; j <= n; ++j) {
            AR->setDevInput(j);
            if (!AR->devUsable() && j == d) ++d;
        }
    }
    if (d > AR->devCount()) d = 0;
    AR->setDevInput(d);

    IsRecording = false;
    IsPlayingGreeting = false;
    AP->TimerEnabled = true;
    AP->TimerInterval = 80;
    SetUpOutputLine();
    SetUpInputLines();
}

void TVoiceRecorder::SetUpOutputLine() {
    const int n = AP->srcCount();
    if (n < 1) return;
    for (int i = 0; i <= n; ++i) {
        AP->setSrcOutput(i);
        if (AP->srcOutputPreferred()) {
            OutputLine = i;
            break;
        }
    }
    AP->setSrcOutput(OutputLine);
    AP->setSrcMute(false);
}

void TVoiceRecorder::SetUpInputLines() {
    const int n = AR->srcCount();
    if (n < 1) return;
    SourceItems.clear();
    InputLines.clear();
    for (int i = 0; i <= n; ++i) {
        AR->setSrcInput(i);
        if (AR->srcUsable()) {
            SourceItems << AR->srcName();
            InputLines << i;
        }
    }
    // With no usable line the box stays empty and the recorder keeps the device's first line.
    SourceItem = InputLines.isEmpty() ? -1 : 0;
    AR->setSrcInput(InputLines.isEmpty() ? 0 : InputLines.first());
    RecordVolume = AR->srcVolume();
    if (!InputLines.isEmpty()) AR->setSrcSelect(true);
    emit SourcesChanged();
    emit VolumeChanged(RecordVolume);
}

void TVoiceRecorder::SourceChanged(int item) {
    if (item < 0 || item >= InputLines.size()) return;
    SourceItem = item;
    AR->setSrcInput(InputLines[item]);
    RecordVolume = AR->srcVolume();
    emit VolumeChanged(RecordVolume);
    AR->setSrcSelect(true);
}

void TVoiceRecorder::RecordVolumeChanged(int volume) {
    RecordVolume = volume;
    AR->setSrcVolume(volume);
}

QString TVoiceRecorder::RecordingFileFor(const QString& folder, const QDateTime& at) {
    const QTime t = at.time();
    QString name = ZeroPad(t.hour(), 2) + QLatin1Char('-') + ZeroPad(t.minute(), 2) + QLatin1Char('-') + ZeroPad(t.second(), 2);
    while (QFileInfo::exists(folder + name + QStringLiteral(".mp3"))) name += QStringLiteral(" New");
    return folder + name + QStringLiteral(".mp3");
}

void TVoiceRecorder::Record() {
    if (IsRecording) return;  // Record is disabled while recording
    if (StopMusic) StopMusic();
    LastRecordTime = Clock();
    if (IsPlayingGreeting) EndGreetingPlayback();
    if (!PrepareRecorder()) return;
    IsRecording = true;
    RecordStartTick = tickCount();
    RecordSizeHandle = std::make_unique<QFile>(RecordingFile);
    if (!RecordSizeHandle->open(QIODevice::ReadOnly)) RecordSizeHandle.reset();
    emit ButtonsChanged(false);

    AllowRecordListChange = true;
    Row row;
    row.recorded = QFileInfo(RecordingFile).completeBaseName();
    row.status = QStringLiteral("Recording ...");
    row.path = RecordingFile;
    rows_.push_back(row);
    emit RowAdded(int(rows_.size()) - 1);
    SelectRow(int(rows_.size()) - 1);
    setVoiceGreeting(rows_[selected_].path);
    emit ListActivated();
    AllowRecordListChange = false;
}

void TVoiceRecorder::StopRecorder() {
    AR->Stop();
    AF2->Close();
    emit ShowSamples({});
}

bool TVoiceRecorder::PrepareRecorder() {
    StopRecorder();
    AF1->Close();
    RecordingFile = RecordingFileFor(Folder, LastRecordTime);
    AF2->WmaFormatEnabled = false;
    AF2->LameMp3Encoder()->SetQualityEnabled(true);
    AF2->LameMp3Encoder()->SetQuality(9);
    const Preset p = QualityRecording ? QualityPreset : StandardPreset;
    AF2->SetMp3Encoding(p.sampleRate, p.bitRateKbps, p.channels);
    if (!AF2->CreateFile(RecordingFile, 0)) {
        emit Failure(QStringLiteral("Cannot create file \"%1\".").arg(RecordingFile));
        return false;
    }
    AR->SetFormat(AF2->FormatValue1, AF2->FormatValue2);
    BlockSize = AR->GetBlockSize(200);
    AR->BufferSize = BlockSize;
    const bool filter = !QualityRecording && ReduceNoise;
    AR->HighPassFilterEnabled = filter;
    AR->LowPassFilterEnabled = filter;
    AR->NotchFilterEnabled = filter;
    if (filter) {
        AR->HighPassFilterFrequency = 100.0f;
        AR->LowPassFilterFrequency = 8000.0f;
        AR->NotchFilterFrequency = 50.0f;
    }
    if (!AR->Start()) {
        // Nothing was recorded: the new file would only hold silence, so it goes again.
        AF2->Close();
        QFile::remove(RecordingFile);
        emit Failure(QStringLiteral("Cannot start recording from the sound input."));
        return false;
    }
    return true;
}

void TVoiceRecorder::PollSize() {
    if (IsRecording && !rows_.isEmpty()) setCell(int(rows_.size()) - 1, &Row::size, FormatFileSize(fileSize()));
}

void TVoiceRecorder::Stop() {
    if (IsRecording) {
        StopRecorder();
        IsRecording = false;
        AllowRecordListChange = true;
        const int last = int(rows_.size()) - 1;
        setCell(last, &Row::size, FormatFileSize(fileSize()));
        setCell(last, &Row::status, Done);
        RecordSizeHandle.reset();
        emit ButtonsChanged(true);
    }
    if (IsPlayingGreeting) EndGreetingPlayback();
}

bool TVoiceRecorder::SelectRow(int row) {
    if (!AllowRecordListChange) return false;
    if (row < -1 || row >= rows_.size()) row = -1;
    if (row != selected_) {
        selected_ = row;
        emit SelectionChanged(row);
    }
    return true;
}

void TVoiceRecorder::Play() {
    if (!AllowRecordListChange) return;
    if (selected_ < 0) {
        setVoiceGreeting(QString());
        return;
    }
    if (IsPlayingGreeting) setCell(PlayingRow, &Row::status, Done);
    setVoiceGreeting(rows_[selected_].path);
    PlayGreeting(rows_[selected_].path);
    PlayingRow = selected_;
}

void TVoiceRecorder::PlayGreeting(const QString& path) {
    AR->Stop();
    AP->Stop();
    AF1->Close();
    AF1->WmaFormatEnabled = true;
    AF1->OpenFile(path, 0, 1);
    if (AF1->FileValid == 0) {
        AP->Stop();
        AF1->Close();
        return;
    }
    AP->SetFormat(AF1->FormatValue1, AF1->FormatValue2);
    BlockSize = AP->GetBlockSize(1000);
    AP->Start();
    if (AP->PlayState() != 0) {
        AF1->Close();
        return;
    }
    setCell(selected_, &Row::status, QStringLiteral("Playing..."));
    IsPlayingGreeting = true;
}

void TVoiceRecorder::FeedPlayer() {
    if (IsPlayingGreeting) AP->QueueBlock(AF1->ReadBlock(BlockSize));
}

void TVoiceRecorder::EndGreetingPlayback() {
    AP->Stop();
    AF1->Close();
    setCell(PlayingRow, &Row::status, Done);
    emit ShowSamples({});
    IsPlayingGreeting = false;
}

}  // namespace velmora
