#include "AudioFile.h"

#include <lame/lame.h>
#include <mpg123.h>

#include "core/FileRead.h"

#include <QMetaObject>
#include <algorithm>
#include <cstring>
#include <mutex>

namespace velmora {

namespace {
constexpr int MaxBlockBytes = 64 << 20;  // a read request larger than this is cut down

// The decoder reads the file from memory: the file was read whole by the capped reader, which
// never blocks on a pipe or device that carries an MP3 name.
struct MemoryReader {
    static mpg123_ssize_t read(void* handle, void* out, size_t count) {
        auto* f = static_cast<TAudioFile::Source*>(handle);
        const size_t left = size_t(f->bytes.size() - f->at);
        const size_t n = std::min(count, left);
        std::memcpy(out, f->bytes.constData() + f->at, n);
        f->at += qsizetype(n);
        return mpg123_ssize_t(n);
    }
    static off_t seek(void* handle, off_t offset, int whence) {
        auto* f = static_cast<TAudioFile::Source*>(handle);
        const qint64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->bytes.size() : -1;
        if (base < 0) return -1;
        const qint64 to = base + qint64(offset);
        if (to < 0 || to > f->bytes.size()) return -1;
        f->at = qsizetype(to);
        return off_t(to);
    }
};
}  // namespace

TAudioFile::TAudioFile(QObject* parent) : QObject(parent) {}

TAudioFile::~TAudioFile() { Close(); }

void TAudioFile::fail(int code) {
    // Reported later, so that a handler may close this file without pulling it from under a call.
    QMetaObject::invokeMethod(this, [this, code] { emit OnError(code); }, Qt::QueuedConnection);
}

void TAudioFile::SetMp3Encoding(int sampleRate, int bitRateKbps, int channels) {
    encRate_ = sampleRate;
    encKbps_ = bitRateKbps;
    encChannels_ = channels;
    FormatValue1 = sampleRate;
    FormatValue2 = channels;
}

bool TAudioFile::CreateFile(const QString& path, int) {
    Close();
    FileValid = 0;
    if (encChannels_ < 1 || encChannels_ > 2) {
        fail(1);
        return false;
    }
    lame_ = lame_init();
    if (!lame_) {
        fail(1);
        return false;
    }
    lame_set_in_samplerate(lame_, encRate_);
    lame_set_out_samplerate(lame_, encRate_);
    lame_set_num_channels(lame_, encChannels_);
    lame_set_mode(lame_, encChannels_ == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR(lame_, vbr_off);
    lame_set_brate(lame_, encKbps_);
    lame_set_bWriteVbrTag(lame_, 1);  // the info frame lets decoders drop the encoder's padding
    if (qualityEnabled_) lame_set_quality(lame_, std::clamp(quality_, 0, 9));
    if (lame_init_params(lame_) < 0) {
        lame_close(lame_);
        lame_ = nullptr;
        fail(1);
        return false;
    }
    out_.setFileName(path);
    // A new file only: a recording never replaces a file, nor follows a link planted in its place.
    if (!out_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        lame_close(lame_);
        lame_ = nullptr;
        fail(2);
        return false;
    }
    FormatValue1 = encRate_;
    FormatValue2 = encChannels_;
    FileValid = 1;
    return true;
}

bool TAudioFile::WriteBlock(const QByteArray& block) {
    if (!lame_) return false;
    const int frames = int(block.size() / 2 / encChannels_);
    if (frames <= 0) return true;
    mp3_.resize(qsizetype(frames) * 5 / 4 + 7200);
    auto* pcm = reinterpret_cast<short*>(const_cast<char*>(block.constData()));
    auto* buf = reinterpret_cast<unsigned char*>(mp3_.data());
    const int n = encChannels_ == 2 ? lame_encode_buffer_interleaved(lame_, pcm, frames, buf, int(mp3_.size()))
                                    : lame_encode_buffer(lame_, pcm, pcm, frames, buf, int(mp3_.size()));
    if (n < 0 || (n > 0 && out_.write(mp3_.constData(), n) != n)) {
        fail(3);
        return false;
    }
    return true;
}

void TAudioFile::Close() {
    if (lame_) {
        unsigned char tail[7200];
        const int n = lame_encode_flush(lame_, tail, int(sizeof tail));
        if (n > 0) out_.write(reinterpret_cast<const char*>(tail), n);
        // The info frame goes over the first frame, which LAME left empty for it.
        unsigned char tag[2880];
        const size_t t = lame_get_lametag_frame(lame_, tag, sizeof tag);
        if (t > 0 && t <= sizeof tag && out_.seek(0)) out_.write(reinterpret_cast<const char*>(tag), qint64(t));
        lame_close(lame_);
        lame_ = nullptr;
        out_.close();
    }
    if (mh_) {
        mpg123_close(mh_);
        mpg123_delete(mh_);
        mh_ = nullptr;
    }
    source_.reset();
    ended_ = false;
}

bool TAudioFile::OpenFile(const QString& path, int, int) {
    Close();
    FileValid = 0;
    FormatValue1 = FormatValue2 = 0;
    FileReadResult file = ReadWholeFile(path, MaxFileBytes);
    if (!file.ok()) return false;
    source_ = std::make_unique<Source>();
    source_->bytes = std::move(file.bytes);
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    int err = 0;
    mh_ = mpg123_new(nullptr, &err);
    if (!mh_) {
        source_.reset();
        return false;
    }
    mpg123_param(mh_, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Every rate, in 16-bit samples only.
    mpg123_format_none(mh_);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i) mpg123_format(mh_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_replace_reader_handle(mh_, &MemoryReader::read, &MemoryReader::seek, nullptr) != MPG123_OK ||
        mpg123_open_handle(mh_, source_.get()) != MPG123_OK ||
        mpg123_getformat(mh_, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels < 1 || channels > 2 ||
        encoding != MPG123_ENC_SIGNED_16) {
        mpg123_close(mh_);
        mpg123_delete(mh_);
        mh_ = nullptr;
        source_.reset();
        return false;
    }
    // The first frame's format holds for the whole file; a later frame that changes it ends the sound.
    mpg123_format_none(mh_);
    mpg123_format(mh_, rate, channels, MPG123_ENC_SIGNED_16);
    FormatValue1 = int(rate);
    FormatValue2 = channels;
    FileValid = 1;
    return true;
}

QByteArray TAudioFile::ReadBlock(int size) {
    if (!mh_ || ended_ || size <= 0) return {};
    const int frameBytes = FormatValue2 * 2;
    size = std::min(size, MaxBlockBytes) / frameBytes * frameBytes;
    QByteArray out(size, Qt::Uninitialized);
    size_t have = 0;
    int idle = 0;
    while (have < size_t(size)) {
        size_t done = 0;
        const int r = mpg123_read(mh_, reinterpret_cast<unsigned char*>(out.data()) + have, size_t(size) - have, &done);
        have += done;
        idle = done ? 0 : idle + 1;
        if (r == MPG123_OK && idle < 64) continue;
        if (r == MPG123_NEW_FORMAT) {
            long rate = 0;
            int ch = 0, enc = 0;
            mpg123_getformat(mh_, &rate, &ch, &enc);
            if (rate == FormatValue1 && ch == FormatValue2 && enc == MPG123_ENC_SIGNED_16) continue;
        }
        // The end, a damaged stream or a changed format: what was decoded is the rest.
        ended_ = true;
        break;
    }
    out.truncate(qsizetype(have / size_t(frameBytes) * size_t(frameBytes)));
    return out;
}

}  // namespace velmora
