// Writes the web cards that the browser tests open, with their inputs made here: a 4000 x 3000
// cover and background, a tune with a tempo change, a voice greeting encoded as the recorder
// encodes one, and greetings prepared as the build commands prepare them (placeholders replaced).
// Usage: web_card_fixtures OUTDIR [TUNE_SECONDS VOICE_SECONDS]. Prints nothing on success; the
// cards and a manifest.json describing them are in OUTDIR.

#include "card/WebCard.h"
#include "core/Placeholders.h"
#include "pictures/Render.h"
#include "sound/AudioFile.h"
#include "tests/sound/MidiBuild.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <random>

using namespace velmora;

namespace {

// Four warm and cool quadrants with a gentle sheen and some grain, so that a screenshot of the
// cover is easy to tell from the background and the JPEG is no smaller than a photograph's.
PictureBitmap coverPicture(int w, int h) {
    PictureBitmap p;
    p.reset(w, h);
    std::mt19937 noise(7);
    const int quad[4][3] = {{210, 45, 50}, {240, 185, 40}, {45, 85, 215}, {40, 165, 95}};  // r, g, b
    for (int y = 0; y < h; ++y) {
        uint8_t* row = p.row(y);
        for (int x = 0; x < w; ++x) {
            const int* c = quad[(y >= h / 2) * 2 + (x >= w / 2)];
            const int sheen = int(18 * std::sin(x * 0.004) * std::cos(y * 0.003));
            for (int k = 0; k < 3; ++k) {
                const int v = c[2 - k] + sheen + int(noise() % 13) - 6;
                row[x * 3 + k] = uint8_t(std::clamp(v, 0, 255));
            }
        }
    }
    return p;
}

// Teal above, plum below: nothing like the cover.
PictureBitmap backgroundPicture(int w, int h) {
    PictureBitmap p;
    p.reset(w, h);
    std::mt19937 noise(11);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = p.row(y);
        const int t = y * 256 / h;
        const int r = 20 + (100 - 20) * t / 256, g = 130 - (130 - 40) * t / 256, b = 140 - (140 - 120) * t / 256;
        for (int x = 0; x < w; ++x) {
            const int n = int(noise() % 9) - 4;
            row[x * 3 + 0] = uint8_t(std::clamp(b + n, 0, 255));
            row[x * 3 + 1] = uint8_t(std::clamp(g + n, 0, 255));
            row[x * 3 + 2] = uint8_t(std::clamp(r + n, 0, 255));
        }
    }
    return p;
}

bool writePpm(const PictureBitmap& p, const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QStringLiteral("P6\n%1 %2\n255\n").arg(p.width).arg(p.height).toLatin1());
    QByteArray rgb(qsizetype(p.width) * p.height * 3, Qt::Uninitialized);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            for (int k = 0; k < 3; ++k) rgb[(qsizetype(y) * p.width + x) * 3 + k] = char(p.row(y)[x * 3 + 2 - k]);
    return f.write(rgb) == rgb.size();
}

// A waltz-like figure at 120 beats a minute for the first half and 90 for the second, so the
// length is right only where the tempo map is followed.
QByteArray tune(int seconds) {
    using velmora::test::MidiTrackBuilder;
    constexpr int ppq = 480;
    const int firstBeats = seconds;              // 0.5 s a beat
    const int secondBeats = seconds * 3 / 4;     // 0.667 s a beat
    MidiTrackBuilder t;
    t.tempo(0, 500000).program(0, 0, 0).program(0, 1, 48);
    const int keys[] = {60, 64, 67, 72, 67, 64};
    const uint32_t change = uint32_t(firstBeats * ppq);
    t.tempo(change, 666667);
    const int beats = firstBeats + secondBeats;
    for (int b = 0; b < beats; ++b) {
        const uint32_t at = uint32_t(b * ppq);
        t.note(at, ppq - 40, 0, keys[b % 6], 96);
        if (b % 3 == 0) t.note(at, uint32_t(std::min(3, beats - b) * ppq - 60), 1, 48 + (b / 3 % 2) * 5, 70);
    }
    return velmora::test::MidiHeader(0, 1, ppq) + t.chunk(uint32_t(beats * ppq));
}

// A voiced hum with syllable-like swells, recorded as the recorder's standard preset records.
bool voice(const QString& path, int seconds) {
    QFile::remove(path);  // the recorder never replaces a file
    TAudioFile f;
    f.SetMp3Encoding(22050, 32, 1);
    if (!f.CreateFile(path)) return false;
    QByteArray block(22050 * 2, Qt::Uninitialized);
    auto* s = reinterpret_cast<int16_t*>(block.data());
    for (int sec = 0; sec < seconds; ++sec) {
        for (int i = 0; i < 22050; ++i) {
            const double t = sec + i / 22050.0;
            const double swell = 0.5 + 0.5 * std::sin(2 * M_PI * 3.1 * t);
            const double f0 = 140 + 20 * std::sin(2 * M_PI * 0.7 * t);
            double v = 0;
            for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * f0 * h * t) / h;
            s[i] = int16_t(5000 * swell * v);
        }
        if (!f.WriteBlock(block)) return false;
    }
    f.Close();
    return true;
}

bool save(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

int fail(const char* what) {
    std::fprintf(stderr, "web_card_fixtures: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2 && args.size() != 4) return fail("usage: web_card_fixtures OUTDIR [TUNE_SECONDS VOICE_SECONDS]");
    QDir out(args[1]);
    if (!out.mkpath(QStringLiteral("."))) return fail("cannot make the folder");
    const int tuneSeconds = args.size() == 4 ? args[2].toInt() : 90;
    const int voiceSeconds = args.size() == 4 ? args[3].toInt() : 30;

    const PictureBitmap cover = coverPicture(4000, 3000);
    const PictureBitmap background = backgroundPicture(4000, 3000);
    PictureBitmap coverRef, backgroundRef;
    if (!EncodeJpeg(cover, out.filePath("cover.jpg"), 92) || !EncodeJpeg(background, out.filePath("background.jpg"), 92) ||
        !AreaResample(cover, coverRef, 64, 48, White) || !AreaResample(background, backgroundRef, 64, 48, White) ||
        !writePpm(coverRef, out.filePath("cover-ref.ppm")) || !writePpm(backgroundRef, out.filePath("background-ref.ppm")))
        return fail("cannot write the pictures");
    if (!save(out.filePath("tune.mid"), tune(tuneSeconds)) || !voice(out.filePath("voice.mp3"), voiceSeconds))
        return fail("cannot write the sounds");

    const QString greeting = QStringLiteral("Dear %Name%,\nhappy birthday! May your year be as bright as this card.\n\n"
                                            "With love from all of us");
    struct Card {
        QString file, name, greeting, face, link;
        bool linkToUrl, sound, manual, scrolling, alpha;
        int autoShow, speed, blend, size;
        uint32_t color;
    };
    const QString hostile = QStringLiteral("<script>alert(1)</script>");
    const Card cards[] = {
        {"Card Anna.html", "Anna Smith", greeting, "DejaVu Serif", "https://velmora.example/", true, true, true, false,
         false, 1, 5, 255, 22, 0x002020C0u},
        {"Card Script.html", hostile, QStringLiteral("Hello %Name%!\n</script><script>alert(2)</script> {{SCRIPT}}"),
         QStringLiteral("x\"; color: red; } </style><script>alert(3)</script>"),
         QStringLiteral("javascript:alert(4)"), true, false, true, false, false, 1, 5, 255, 16, 0xFF000008u},
        {"Card Auto.html", "Ben", greeting.repeated(4), "DejaVu Sans", "mailto:ben@velmora.example", false, false, false,
         true, true, 1, 10, 128, 18, 0x00FFFFFFu},
        // A Hebrew greeting with a Latin name in it: the text takes its direction from its first
        // strong letter.
        {"Card Hebrew.html", "Dana", QStringLiteral("\u05e9\u05dc\u05d5\u05dd %Name%,\n\u05d9\u05d5\u05dd \u05d4\u05d5\u05dc\u05d3\u05ea "
                                                   "\u05e9\u05de\u05d7!"),
         "DejaVu Sans", "", false, false, true, false, false, 1, 5, 255, 20, 0x00000000u},
    };
    QJsonObject manifest;
    QJsonObject list;
    for (const Card& c : cards) {
        CardInputs in;
        in.coverPath = out.filePath("cover.jpg");
        in.backgroundPath = out.filePath("background.jpg");
        in.musicPath = out.filePath("tune.mid");
        in.voicePath = out.filePath("voice.mp3");
        in.includeMusic = in.includeVoice = c.sound;
        in.greetingLines = {ReplacePlaceholders(c.greeting, c.name, QString(), QString())};
        in.font = {c.face, c.size, true, false, false, false, c.color};
        in.linkText = c.link;
        in.options = {c.manual, c.autoShow, false, c.linkToUrl, c.alpha, c.blend, c.scrolling, c.speed};
        in.outputPath = out.filePath(c.file).replace(QLatin1String(".html"), QLatin1String(".exe"));
        WebCardResult result;
        if (!WriteWebCard(in, out.filePath(c.file), &result)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(c.file), qPrintable(result.error));
            return 1;
        }
        list.insert(c.file, QJsonObject{{"path", out.filePath(c.file)},
                                        {"name", c.name},
                                        {"greeting", in.greetingLines.first()},
                                        {"size", double(result.fileSize)},
                                        {"tuneMs", double(result.tuneMs)},
                                        {"voiceMs", c.sound ? voiceSeconds * 1000 : -1}});
    }
    manifest.insert("cards", list);
    manifest.insert("coverRef", out.filePath("cover-ref.ppm"));
    manifest.insert("backgroundRef", out.filePath("background-ref.ppm"));
    if (!save(out.filePath("manifest.json"), QJsonDocument(manifest).toJson())) return fail("cannot write the manifest");
    return 0;
}
