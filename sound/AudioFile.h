#pragma once
// TAudioFile: an MP3 file written block by block through LAME while recording, or read block by
// block through mpg123 for playback. Blocks are 16-bit interleaved samples; FormatValue1 and
// FormatValue2 are the sample rate and the channel count, which the recorder and the player take
// as their format.

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <memory>

struct lame_global_struct;
struct mpg123_handle_struct;

namespace velmora {

// The encoder's own settings: a switch that makes the number count, and the number, LAME's
// algorithm quality from 0 (slowest, best) to 9 (fastest). Without the switch LAME's default is used.
class IAudioFileLameMp3Encoder {
public:
    virtual ~IAudioFileLameMp3Encoder() = default;
    virtual void SetQualityEnabled(bool on) = 0;
    virtual void SetQuality(int quality) = 0;
};

class TAudioFile : public QObject, public IAudioFileLameMp3Encoder {
    Q_OBJECT
public:
    explicit TAudioFile(QObject* parent = nullptr);
    ~TAudioFile() override;

    // Accepted for the sake of callers that set it; only MP3 is read and written.
    bool WmaFormatEnabled = false;
    int FileValid = 0;
    int FormatValue1 = 0;  // sample rate in Hz
    int FormatValue2 = 0;  // channels

    IAudioFileLameMp3Encoder* LameMp3Encoder() { return this; }
    void SetQualityEnabled(bool on) override { qualityEnabled_ = on; }
    void SetQuality(int quality) override { quality_ = quality; }

    // Rate in Hz, bit rate in kbit/s, channels 1 or 2; read when a file is created.
    void SetMp3Encoding(int sampleRate, int bitRateKbps, int channels);
    // Creates a new file; never replaces one that exists. False (and OnError) on failure.
    bool CreateFile(const QString& path, int flags = 0);
    // Opens an MP3 file for reading; FileValid is 1 when its first frame decodes. Only a
    // regular file of at most MaxFileBytes is read (a pipe is refused without waiting).
    bool OpenFile(const QString& path, int flags = 0, int mode = 1);
    static constexpr qint64 MaxFileBytes = qint64(256) << 20;
    // Finishes a written file (the encoder's last frames and its info tag); harmless when closed.
    void Close();
    bool IsWriting() const { return lame_ != nullptr; }
    bool IsReading() const { return mh_ != nullptr; }
    bool WriteBlock(const QByteArray& block);
    // Up to size bytes of decoded samples, whole frames; empty at the end of the sound.
    QByteArray ReadBlock(int size);

    // The file being read, in memory.
    struct Source {
        QByteArray bytes;
        qsizetype at = 0;
    };

signals:
    void OnError(int Code);

private:
    void fail(int code);

    bool qualityEnabled_ = false;
    int quality_ = 5;
    int encRate_ = 22050, encKbps_ = 32, encChannels_ = 1;
    lame_global_struct* lame_ = nullptr;
    QFile out_;
    QByteArray mp3_;
    mpg123_handle_struct* mh_ = nullptr;
    std::unique_ptr<Source> source_;
    bool ended_ = false;
};

}  // namespace velmora
