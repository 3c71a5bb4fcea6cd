#include "AudioRecord.h"

#include <QMetaObject>

namespace velmora {

TAudioRecord::TAudioRecord(std::shared_ptr<AudioBackend> backend, QObject* parent)
    : QObject(parent), backend_(backend ? std::move(backend) : AudioBackend::shared()) {
    devices_ = backend_->sources();
    // Start on the server's default input, as a fresh recorder would.
    for (int i = 0; i < devices_.size(); ++i)
        if (devices_[i].isDefault) devInput_ = i;
    connect(&timer_, &QTimer::timeout, this, [this] {
        int l = 0, r = 0;
        history_.levels(channels_, std::max(1, rate_ / 20), &l, &r);
        int64_t frames;
        {
            std::lock_guard<std::mutex> lock(m_);
            frames = frames_;
        }
        emit OnTimer(frames, l, r);
    });
}

TAudioRecord::~TAudioRecord() {
    stream_.reset();
}

void TAudioRecord::setBackend(std::shared_ptr<AudioBackend> backend) {
    Stop();
    backend_ = std::move(backend);
    devices_ = backend_->sources();
    devInput_ = srcInput_ = 0;
    for (int i = 0; i < devices_.size(); ++i)
        if (devices_[i].isDefault) devInput_ = i;
}

void TAudioRecord::setDevInput(int index) {
    devInput_ = index;
    srcInput_ = 0;
}

int TAudioRecord::devCount() {
    if (!IsRecording()) devices_ = backend_->sources();
    return int(devices_.size()) - 1;
}

const AudioDevice* TAudioRecord::device() const {
    return devInput_ >= 0 && devInput_ < devices_.size() ? &devices_[devInput_] : nullptr;
}

const AudioLine* TAudioRecord::line() const {
    const AudioDevice* d = device();
    return d && srcInput_ >= 0 && srcInput_ < d->lines.size() ? &d->lines[srcInput_] : nullptr;
}

QString TAudioRecord::deviceName() const { return device() ? device()->name : QString(); }
bool TAudioRecord::devUsable() const { return device() && device()->usable; }
int TAudioRecord::srcCount() const { return device() ? int(device()->lines.size()) : 0; }
QString TAudioRecord::srcName() const { return line() ? line()->name : QString(); }
bool TAudioRecord::srcUsable() const { return line() && line()->usable; }
bool TAudioRecord::srcSelect() const { return line() && line()->active; }

// A device has one volume for all its ports; a line's volume is its device's.
int TAudioRecord::srcVolume() const { return line() ? backend_->volume(true, device()->name) : 0; }

void TAudioRecord::setSrcVolume(int volume) {
    if (line()) backend_->setVolume(true, device()->name, std::clamp(volume, 0, 65535));
}

void TAudioRecord::setSrcSelect(bool select) {
    const AudioLine* l = line();
    if (!select || !l) return;
    if (backend_->selectPort(true, device()->name, l->port) || l->port.isEmpty()) {
        AudioDevice& d = devices_[devInput_];
        for (int i = 0; i < d.lines.size(); ++i) d.lines[i].active = i == srcInput_;
    }
}

bool TAudioRecord::SetFormat(int sampleRate, int channels) {
    if (sampleRate < 8000 || sampleRate > 192000 || channels < 1 || channels > 2) return false;
    rate_ = sampleRate;
    channels_ = channels;
    return true;
}

int TAudioRecord::GetBlockSize(int ms) const {
    return int(int64_t(rate_) * ms / 1000) * channels_ * 2;
}

bool TAudioRecord::Start() {
    Stop();
    {
        std::lock_guard<std::mutex> lock(m_);
        ++generation_;
        NoiseFilterChain::Settings s{HighPassFilterEnabled, HighPassFilterFrequency, LowPassFilterEnabled,
                                     LowPassFilterFrequency, NotchFilterEnabled, NotchFilterFrequency};
        filters_.configure(s, rate_, channels_);
        const int fallback = GetBlockSize(200);
        const int frameBytes = channels_ * 2;
        const int size = BufferSize > 0 ? BufferSize : fallback;
        blockBytes_ = size_t(std::max(frameBytes, size / frameBytes * frameBytes));
        pending_.clear();
        ready_.clear();
        frames_ = 0;
    }
    history_.clear();
    const unsigned generation = generation_;
    stream_ = backend_->openCapture(
        deviceName(), rate_, channels_, [this](const int16_t* s, size_t n) { receive(s, n); },
        [this, generation] {
            QMetaObject::invokeMethod(this, [this, generation] {
                if (generation == generation_ && stream_) emit OnError(2);
            }, Qt::QueuedConnection);
        });
    if (!stream_) {
        QMetaObject::invokeMethod(this, [this] { emit OnError(1); }, Qt::QueuedConnection);
        return false;
    }
    timer_.start(std::max(10, TimerInterval));
    return true;
}

void TAudioRecord::receive(const int16_t* s, size_t n) {
    std::lock_guard<std::mutex> lock(m_);
    const qsizetype at = pending_.size();
    pending_.append(reinterpret_cast<const char*>(s), qsizetype(n * 2));
    auto* samples = reinterpret_cast<int16_t*>(pending_.data() + at);
    filters_.process(samples, n);
    history_.append(samples, n);
    frames_ += int64_t(n) / channels_;
    while (size_t(pending_.size()) >= blockBytes_) {
        ready_.push_back(pending_.left(qsizetype(blockBytes_)));
        pending_.remove(0, qsizetype(blockBytes_));
        QMetaObject::invokeMethod(this, [this, g = generation_] { blockReady(g); }, Qt::QueuedConnection);
    }
}

void TAudioRecord::blockReady(unsigned generation) {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (generation != generation_ || ready_.empty()) return;
    }
    emit OnEndBlockRecord();
}

void TAudioRecord::Stop() {
    if (!stream_) return;
    stream_.reset();  // no more samples after this
    timer_.stop();
    size_t waiting;
    {
        std::lock_guard<std::mutex> lock(m_);
        ++generation_;  // reports still queued are stale now
        if (!pending_.isEmpty()) ready_.push_back(std::exchange(pending_, QByteArray()));
        waiting = ready_.size();
    }
    // Hand over what was recorded but not yet taken; a handler that takes nothing ends this.
    for (; waiting > 0; --waiting) {
        emit OnEndBlockRecord();
        std::lock_guard<std::mutex> lock(m_);
        if (ready_.size() >= waiting) break;
    }
    std::lock_guard<std::mutex> lock(m_);
    ready_.clear();
}

QByteArray TAudioRecord::GetBlock() {
    std::lock_guard<std::mutex> lock(m_);
    if (ready_.empty()) return {};
    QByteArray b = std::move(ready_.front());
    ready_.pop_front();
    return b;
}

}  // namespace velmora
