#pragma once
// The last few thousand samples that passed through a recorder or player, kept for the level
// display and the level meters; written on the backend's thread, read on the user-interface thread.

#include <QVector>
#include <cstdint>
#include <mutex>
#include <vector>

namespace velmora {

class SampleHistory {
public:
    explicit SampleHistory(size_t capacity = 1 << 15) : ring_(capacity, 0) {}
    void clear() {
        std::lock_guard<std::mutex> lock(m_);
        std::fill(ring_.begin(), ring_.end(), int16_t(0));
        pos_ = 0;
    }
    void append(const int16_t* s, size_t n) {
        std::lock_guard<std::mutex> lock(m_);
        for (size_t i = 0; i < n; ++i) {
            ring_[pos_] = s[i];
            pos_ = (pos_ + 1) % ring_.size();
        }
    }
    // The newest count samples in order, oldest first (at most the capacity).
    QVector<int16_t> recent(int count) const {
        std::lock_guard<std::mutex> lock(m_);
        const size_t n = std::min(ring_.size(), size_t(std::max(count, 0)));
        QVector<int16_t> out(qsizetype(n), 0);
        size_t p = (pos_ + ring_.size() - n) % ring_.size();
        for (size_t i = 0; i < n; ++i, p = (p + 1) % ring_.size()) out[qsizetype(i)] = ring_[p];
        return out;
    }
    // Peak levels 0..32767 of the newest frames, per channel (the right one is the left for mono).
    void levels(int channels, int frames, int* left, int* right) const {
        const QVector<int16_t> s = recent(frames * std::max(channels, 1));
        int l = 0, r = 0;
        for (qsizetype i = 0; i < s.size(); ++i) {
            const int v = std::min(32767, std::abs(int(s[i])));
            if (channels == 2 && (i % 2)) r = std::max(r, v);
            else l = std::max(l, v);
        }
        *left = l;
        *right = channels == 2 ? r : l;
    }

private:
    mutable std::mutex m_;
    std::vector<int16_t> ring_;
    size_t pos_ = 0;
};

}  // namespace velmora
