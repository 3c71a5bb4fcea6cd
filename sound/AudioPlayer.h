#pragma once
// TAudioPlayer: plays queued 16-bit interleaved blocks on an output device. It asks for data
// with OnRequestOnLoadBlock at the start and OnEndBlockPlay each time a queued block has been
// handed to the device; when a request leaves nothing queued, it plays out what it has and
// raises OnEndPlay. All events arrive on the user-interface thread.

#include "AudioBackend.h"
#include "AudioSamples.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

namespace velmora {

class TAudioPlayer : public QObject {
    Q_OBJECT
public:
    enum State { Playing = 0, Stopped = 1, Failed = 2 };

    // A null backend means the program-wide one (AudioBackend::shared()).
    explicit TAudioPlayer(std::shared_ptr<AudioBackend> backend = {}, QObject* parent = nullptr);
    ~TAudioPlayer() override;
    // Stops any playback and takes the devices of another backend.
    void setBackend(std::shared_ptr<AudioBackend> backend);

    int devOutput() const { return devOutput_; }
    void setDevOutput(int index);
    int devCount();  // highest index, -1 with none
    int srcOutput() const { return srcOutput_; }
    void setSrcOutput(int index) { srcOutput_ = index; }
    int srcCount() const;  // number of lines of the selected device
    bool srcOutputPreferred() const;
    bool srcMute() const { return mute_; }
    void setSrcMute(bool mute);

    bool TimerEnabled = false;
    int TimerInterval = 80;
    int PlayState() const { return state_; }

    bool SetFormat(int sampleRate, int channels);
    int SampleRate() const { return rate_; }
    int Channels() const { return channels_; }
    int GetBlockSize(int ms) const;
    bool Start();
    void Stop();  // harmless when stopped; no events of the stopped run arrive afterwards
    void QueueBlock(const QByteArray& block);
    QVector<int16_t> GetRecentSamples(int count) const { return history_.recent(count); }
    qint64 SamplesToMs(qint64 samples) const { return rate_ > 0 ? samples * 1000 / rate_ : 0; }

signals:
    void OnRequestOnLoadBlock();
    void OnEndBlockPlay();
    void OnTimer(qint64 CurrentSamples, int LevelLeft, int LevelRight);
    void OnEndPlay();

private:
    size_t pull(int16_t* out, size_t max);  // backend thread
    void blockDone(unsigned generation);
    void request(unsigned generation);
    void drainIfIdle();
    void drained(unsigned generation);
    const AudioDevice* device() const;

    std::shared_ptr<AudioBackend> backend_;
    QVector<AudioDevice> devices_;
    int devOutput_ = 0;
    int srcOutput_ = 0;
    bool mute_ = false;
    int rate_ = 22050;
    int channels_ = 1;
    int state_ = Stopped;
    bool draining_ = false;

    std::unique_ptr<PlaybackStream> stream_;
    QTimer timer_;
    SampleHistory history_;
    std::mutex m_;  // guards the queue, shared with the backend's thread
    std::deque<QByteArray> queue_;
    qsizetype offset_ = 0;  // bytes of the front block already handed over
    std::atomic<int> reportsInFlight_{0};
    std::atomic<unsigned> generation_{0};
};

}  // namespace velmora
