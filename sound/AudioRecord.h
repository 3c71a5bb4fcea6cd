#pragma once
// TAudioRecord: records 16-bit interleaved blocks from an input device, through the optional
// noise filters, and reports each finished block and a periodic level on the user-interface
// thread.

#include "AudioBackend.h"
#include "AudioSamples.h"
#include "Filters.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <deque>
#include <memory>
#include <mutex>

namespace velmora {

class TAudioRecord : public QObject {
    Q_OBJECT
public:
    // A null backend means the program-wide one (AudioBackend::shared()).
    explicit TAudioRecord(std::shared_ptr<AudioBackend> backend = {}, QObject* parent = nullptr);
    ~TAudioRecord() override;
    // Stops any recording and takes the devices of another backend.
    void setBackend(std::shared_ptr<AudioBackend> backend);

    // Devices: indexes from 0; devCount is the highest index (-1 with none). The yes/no
    // properties of an index that does not exist read as false.
    int devInput() const { return devInput_; }
    void setDevInput(int index);
    int devCount();
    bool devUsable() const;
    // Lines (ports) of the selected device: srcCount is their number.
    int srcInput() const { return srcInput_; }
    void setSrcInput(int index) { srcInput_ = index; }
    int srcCount() const;
    QString srcName() const;
    bool srcUsable() const;
    int srcVolume() const;
    void setSrcVolume(int volume);
    bool srcSelect() const;
    void setSrcSelect(bool select);

    int BufferSize = 0;  // bytes per block; 0 means 200 ms
    bool HighPassFilterEnabled = false;
    float HighPassFilterFrequency = 0;
    bool LowPassFilterEnabled = false;
    float LowPassFilterFrequency = 0;
    bool NotchFilterEnabled = false;
    float NotchFilterFrequency = 0;
    int TimerInterval = 50;  // ms between OnTimer events while recording

    // Format: sample rate in Hz and channels (1 or 2). False for a format the layer cannot record.
    bool SetFormat(int sampleRate, int channels);
    int SampleRate() const { return rate_; }
    int Channels() const { return channels_; }
    int GetBlockSize(int ms) const;
    bool Start();
    // Stops recording; blocks still held, the last partial one included, are reported through
    // OnEndBlockRecord before Stop returns, so that nothing recorded is lost. Harmless when stopped.
    void Stop();
    bool IsRecording() const { return stream_ != nullptr; }
    // The oldest finished block; empty when none is waiting.
    QByteArray GetBlock();
    QVector<int16_t> GetRecentSamples(int count) const { return history_.recent(count); }
    AudioBackend& backend() const { return *backend_; }
    QString deviceName() const;

signals:
    void OnEndBlockRecord();
    void OnTimer(qint64 CurrentSamples, int LevelLeft, int LevelRight);
    void OnError(int Code);

private:
    void receive(const int16_t* s, size_t n);  // backend thread
    void blockReady(unsigned generation);
    const AudioDevice* device() const;
    const AudioLine* line() const;

    std::shared_ptr<AudioBackend> backend_;
    QVector<AudioDevice> devices_;
    int devInput_ = 0;
    int srcInput_ = 0;
    int rate_ = 22050;
    int channels_ = 1;

    std::unique_ptr<CaptureStream> stream_;
    QTimer timer_;
    SampleHistory history_;
    std::mutex m_;  // guards the fields below, shared with the backend's thread
    NoiseFilterChain filters_;
    QByteArray pending_;
    std::deque<QByteArray> ready_;
    size_t blockBytes_ = 0;
    int64_t frames_ = 0;
    unsigned generation_ = 0;
};

}  // namespace velmora
