#include "CardSound.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace card {

CardSound::CardSound(const MidiSong* song, bool voiceExpected) : voiceDone_(!voiceExpected), mix_(Block * 2) {
    if (song) music_ = std::make_unique<Sequencer>(*song, OutputRate, true);
}

void CardSound::requestVoice(Bytes module, Bytes mp3) {
    std::lock_guard<std::mutex> lock(lock_);
    module_ = module;
    mp3_ = mp3;
    requested_ = true;
}

bool CardSound::render(int16_t* pcm) {
    if (!voiceOn_ && !voiceDone_) {
        std::lock_guard<std::mutex> lock(lock_);
        if (requested_) {
            std::string why;
            voiceOn_ = voice_.start(module_, mp3_, &why);
            voiceDone_ = !voiceOn_;
        }
    }
    if (music_) music_->render(mix_.data(), Block);
    else std::fill(mix_.begin(), mix_.end(), 0.f);

    bool speaking = false;
    if (voiceOn_) {
        // Keep a little decoded voice ahead; the decoder runs far faster than the voice plays.
        if (voiceBuf_.size() - voiceRead_ < Block * 2 * 4) {
            voiceBuf_.erase(voiceBuf_.begin(), voiceBuf_.begin() + long(voiceRead_));
            voiceRead_ = 0;
            if (!voice_.read(&voiceBuf_, Block * 8, voiceBuf_.empty() ? 20 : 0) && voiceBuf_.empty()) {
                voiceOn_ = false;
                voiceDone_ = true;
                voice_.stop();
            }
        }
        const size_t take = std::min<size_t>(Block * 2, voiceBuf_.size() - voiceRead_);
        speaking = take > 0 || voiceOn_;
        const float musicGain = duck_;
        for (size_t i = 0; i < Block * 2; ++i) {
            const float v = i < take ? voiceBuf_[voiceRead_ + i] : 0.f;
            mix_[i] = mix_[i] * musicGain + v;
        }
        voiceRead_ += take;
    }
    // Duck the music to a third under the voice, easing in and out over about half a second.
    const float target = speaking ? 0.33f : 1.f;
    duck_ += (target - duck_) * 0.08f;
    if (!speaking && music_ && duck_ < 0.999f)
        for (float& x : mix_) x *= duck_;

    for (size_t i = 0; i < mix_.size(); ++i) pcm[i] = int16_t(std::lround(std::clamp(mix_[i], -1.f, 1.f) * 32767.f));
    return music_ || !voiceDone_;
}

}  // namespace card
