// velmora-bench-web-card COVER BACKGROUND MUSIC.mid VOICE.mp3 OUT.html [ROUNDS]
// Writes the web card of these inputs once as the first card of a batch, then ROUNDS more times
// (default 5) as the further cards of that batch, and prints what each part weighs in the file,
// the file's size, the first card's time and the median time of a further card.

#include "card/WebCard.h"
#include "card/WebCardAudio.h"
#include "card/WebCardParts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velmora;

namespace {

// Base64 carries three bytes in four characters.
qint64 inPage(qint64 bytes) { return (bytes + 2) / 3 * 4; }

void part(const char* name, qint64 raw, const char* how) {
    std::printf("  %-11s %9lld bytes, %9lld in the page  %s\n", name, static_cast<long long>(raw),
                static_cast<long long>(inPage(raw)), how);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() < 6) {
        std::fprintf(stderr, "usage: velmora-bench-web-card COVER BACKGROUND MUSIC.mid VOICE.mp3 OUT.html [ROUNDS]\n");
        return 2;
    }
    const int rounds = a.size() > 6 ? std::max(1, a[6].toInt()) : 5;
    CardInputs in;
    in.coverPath = a[1];
    in.backgroundPath = a[2];
    in.musicPath = a[3];
    in.voicePath = a[4];
    in.includeMusic = in.includeVoice = true;
    in.greetingLines = {"Dear Anna,", "happy birthday!"};
    in.font = {"Arial", 20, true, false, false, false, 0x00202080u};
    in.linkText = "https://velmora.example/";
    in.options = {true, 5, false, true, false, 255, true, 5};

    std::vector<qint64> times;
    WebCardResult r;
    for (int i = 0; i <= rounds; ++i) {
        QElapsedTimer t;
        t.start();
        if (!WriteWebCard(in, a[5], &r)) {
            std::fprintf(stderr, "no web card: %s\n", qPrintable(r.error));
            return 1;
        }
        times.push_back(t.elapsed());
    }
    const qint64 first = times.front();
    times.erase(times.begin());
    std::sort(times.begin(), times.end());

    const auto cover = PrepareWebPicture(in.coverPath);
    const auto background = PrepareWebPicture(in.backgroundPath);
    QFile midi(in.musicPath), voice(in.voicePath);
    midi.open(QIODevice::ReadOnly);
    const auto tune = RenderTuneMp3(midi.readAll());
    std::printf("web card %s\n", qPrintable(a[5]));
    if (cover)
        part("cover", cover->bytes.size(),
             qPrintable(QStringLiteral("%1x%2 %3").arg(cover->width).arg(cover->height)
                            .arg(cover->reencoded ? "JPEG q90" : "as it is")));
    if (background)
        part("background", background->bytes.size(),
             qPrintable(QStringLiteral("%1x%2 %3").arg(background->width).arg(background->height)
                            .arg(background->reencoded ? "JPEG q90" : "as it is")));
    if (tune)
        part("tune", tune->mp3.size(),
             qPrintable(QStringLiteral("%1 s, %2 kbit/s mono MP3").arg(tune->lengthMs / 1000.0).arg(TuneBitRateKbps)));
    part("voice", voice.size(), "as it is");
    std::printf("  total      %9lld bytes (%.2f MB)\n", static_cast<long long>(r.fileSize), r.fileSize / 1e6);
    std::printf("  first card of a batch %lld ms; each further card %lld ms (median of %d)\n",
                static_cast<long long>(first), static_cast<long long>(times[times.size() / 2]), rounds);
    return 0;
}
