// A hostile MP3 given to the recorder's playback reader: it must open or refuse it cleanly and
// read it to its end in whole frames, within bounds.

#include "sound/AudioFile.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString path = [] {
        char dir[] = "/tmp/velmora-fuzz-mp3-XXXXXX";
        const char* made = mkdtemp(dir);
        if (!made) abort();
        return QString::fromLocal8Bit(made) + QStringLiteral("/input.mp3");
    }();
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    velmora::TAudioFile in;
    in.OpenFile(path, 0, 1);
    if (in.FileValid) {
        if (in.FormatValue1 <= 0 || in.FormatValue2 < 1 || in.FormatValue2 > 2) __builtin_trap();
        const int block = in.FormatValue1 * in.FormatValue2 * 2;  // one second, as the player asks
        for (int i = 0; i < 4096; ++i) {
            const QByteArray b = in.ReadBlock(block);
            if (b.isEmpty()) break;
            if (b.size() > block || b.size() % (2 * in.FormatValue2) != 0) __builtin_trap();
        }
    } else if (!in.ReadBlock(1000).isEmpty()) {
        __builtin_trap();
    }
    return 0;
}
