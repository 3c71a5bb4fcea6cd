#include "AudioPlayer.h"

#include <QMetaObject>
#include <cstring>

namespace velmora {

TAudioPlayer::TAudioPlayer(std::shared_ptr<AudioBackend> backend, QObject* parent)
    : QObject(parent), backend_(backend ? std::move(backend) : AudioBackend::shared()) {
    devices_ = backend_->sinks();
    for (int i = 0; i < devices_.size(); ++i)
        if (devices_[i].isDefault) devOutput_ = i;
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (!stream_) return;
        int l = 0, r = 0;
        history_.levels(channels_, std::max(1, rate_ / 20), &l, &r);
        emit OnTimer(stream_->playedFrames(), l, r);
    });
}

TAudioPlayer::~TAudioPlayer() { stream_.reset(); }

void TAudioPlayer::setBackend(std::shared_ptr<AudioBackend> backend) {
    Stop();
    backend_ = std::move(backend);
    devices_ = backend_->sinks();
    devOutput_ = srcOutput_ = 0;
    for (int i = 0; i < devices_.size(); ++i)
        if (devices_[i].isDefault) devOutput_ = i;
}

void TAudioPlayer::setDevOutput(int index) {
    devOutput_ = index;
    srcOutput_ = 0;
}

int TAudioPlayer::devCount() {
    if (!stream_) devices_ = backend_->sinks();
    return int(devices_.size()) - 1;
}

const AudioDevice* TAudioPlayer::device() const {
    return devOutput_ >= 0 && devOutput_ < devices_.size() ? &devices_[devOutput_] : nullptr;
}

int TAudioPlayer::srcCount() const { return device() ? int(device()->lines.size()) : 0; }

// The preferred line is the one the device plays through now.
bool TAudioPlayer::srcOutputPreferred() const {
    const AudioDevice* d = device();
    return d && srcOutput_ >= 0 && srcOutput_ < d->lines.size() && d->lines[srcOutput_].active;
}

void TAudioPlayer::setSrcMute(bool mute) {
    mute_ = mute;
    if (const AudioDevice* d = device()) backend_->setMute(false, d->name, mute);
}

bool TAudioPlayer::SetFormat(int sampleRate, int channels) {
    if (sampleRate < 8000 || sampleRate > 192000 || channels < 1 || channels > 2) return false;
    rate_ = sampleRate;
    channels_ = channels;
    return true;
}

int TAudioPlayer::GetBlockSize(int ms) const { return int(int64_t(rate_) * ms / 1000) * channels_ * 2; }

bool TAudioPlayer::Start() {
    Stop();
    {
        std::lock_guard<std::mutex> lock(m_);
        queue_.clear();
        offset_ = 0;
    }
    ++generation_;
    draining_ = false;
    reportsInFlight_ = 0;
    history_.clear();
    const unsigned g = generation_.load();
    const QString dev = device() ? device()->name : QString();
    stream_ = backend_->openPlayback(
        dev, rate_, channels_, [this](int16_t* out, size_t max) { return pull(out, max); },
        [this, g] { QMetaObject::invokeMethod(this, [this, g] { drained(g); }, Qt::QueuedConnection); },
        // 200 ms in the server: short enough for a live level display, long enough to play evenly.
        200);
    if (!stream_) {
        state_ = Failed;
        return false;
    }
    state_ = Playing;
    if (TimerEnabled) timer_.start(std::max(10, TimerInterval));
    // Two blocks ahead: one playing, one waiting.
    reportsInFlight_ += 2;
    for (int i = 0; i < 2; ++i) QMetaObject::invokeMethod(this, [this, g] { request(g); }, Qt::QueuedConnection);
    return true;
}

void TAudioPlayer::Stop() {
    ++generation_;
    timer_.stop();
    stream_.reset();
    std::lock_guard<std::mutex> lock(m_);
    queue_.clear();
    offset_ = 0;
    if (state_ == Playing) state_ = Stopped;
}

void TAudioPlayer::QueueBlock(const QByteArray& block) {
    if (!stream_ || block.isEmpty() || draining_) return;
    {
        std::lock_guard<std::mutex> lock(m_);
        const qsizetype frameBytes = channels_ * 2;
        queue_.push_back(block.left(block.size() / frameBytes * frameBytes));
    }
    stream_->kick();
}

size_t TAudioPlayer::pull(int16_t* out, size_t max) {
    size_t done = 0;
    std::lock_guard<std::mutex> lock(m_);
    while (done < max && !queue_.empty()) {
        const QByteArray& front = queue_.front();
        const size_t take = std::min(max - done, size_t(front.size() - offset_) / 2);
        std::memcpy(out + done, front.constData() + offset_, take * 2);
        done += take;
        offset_ += qsizetype(take * 2);
        if (offset_ >= front.size()) {
            queue_.pop_front();
            offset_ = 0;
            ++reportsInFlight_;
            QMetaObject::invokeMethod(this, [this, g = generation_.load()] { blockDone(g); }, Qt::QueuedConnection);
        }
    }
    history_.append(out, done);
    return done;
}

void TAudioPlayer::request(unsigned generation) {
    if (generation != generation_) return;
    --reportsInFlight_;
    emit OnRequestOnLoadBlock();
    drainIfIdle();
}

void TAudioPlayer::blockDone(unsigned generation) {
    if (generation != generation_) return;
    --reportsInFlight_;
    emit OnEndBlockPlay();
    drainIfIdle();
}

// The program feeds a block per request until the file ends; a request that leaves nothing
// queued, with no other request on its way, means the end.
void TAudioPlayer::drainIfIdle() {
    if (!stream_ || draining_ || reportsInFlight_ > 0) return;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (!queue_.empty()) return;
    }
    draining_ = true;
    stream_->drain();
}

void TAudioPlayer::drained(unsigned generation) {
    if (generation != generation_) return;
    ++generation_;
    timer_.stop();
    state_ = Stopped;
    emit OnEndPlay();
}

}  // namespace velmora
