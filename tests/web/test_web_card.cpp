// The web card writer: what it carries and how, the tune it renders, that nothing the sender or a
// contact typed can become markup, style or script, and that bad inputs write nothing.

#include "card/WebCard.h"
#include "card/WebCardAudio.h"
#include "card/WebCardParts.h"
#include "sound/AudioFile.h"
#include "sound/MidiFile.h"
#include "tests/sound/MidiBuild.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

using namespace velmora;
using namespace velmora::test;

namespace {

// Joins the fixture name onto VELMORA_SOURCE_DIR. If that variable is unset, qEnvironmentVariable
// gives an empty string, so the path starts at "/tests/..." and the picture tests find no files.
QString fixture(const QString& name) {
    return qEnvironmentVariable("VELMORA_SOURCE_DIR") + QStringLiteral("/tests/pictures/data/") + name;
}

// A file that cannot be opened reads as an empty array, so in byte comparisons a missing file
// looks the same as an empty one.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// WriteOnly on a QFile truncates, so put replaces the whole file. The batch and old-card tests
// depend on this. A failed ASSERT here returns only from put; the calling test keeps running and
// fails later on the missing bytes.
void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// 480 ticks a quarter: two seconds at 120 beats a minute, then two beats at 60: four seconds in
// all, where a renderer that kept the first tempo would stop after three.
QByteArray tempoChangeTune() {
    MidiTrackBuilder t;
    // Ticks 0 to 1920 are four quarters at 500000 µs each, which is 2 s. From tick 1920 each
    // quarter takes 1000000 µs.
    t.tempo(0, 500000).program(0, 0, 0).tempo(1920, 1000000);
    // Six notes, one every 480 ticks, on keys 60, 62 … 70. Notes 0 to 3 start at 0, 0.5, 1 and 1.5
    // s. Notes 4 and 5 fall after the tempo change, at 2 s and 3 s.
    for (int b = 0; b < 6; ++b) t.note(uint32_t(b * 480), 440, 0, 60 + b * 2, 110);
    // The track ends at tick 2880. That is 1920 ticks (2 s) plus 960 ticks at one second a quarter
    // (2 s), which makes the 4000 ms the tests expect.
    return MidiHeader(0, 1, 480) + t.chunk(2880);
}

// The text between the first open marker and the next close marker after it.
QByteArray between(const QByteArray& html, const QByteArray& open, const QByteArray& close) {
    // Returns a null array when the open marker is absent.
    const qsizetype a = html.indexOf(open);
    if (a < 0) return {};
    // The search for the close marker starts past the open marker, so a close string that also
    // appears inside the open marker is not matched there.
    const qsizetype b = html.indexOf(close, a + open.size());
    // Example: between("a<b>c</b>", "<b>", "</b>") gives "c". A missing close marker also gives a
    // null array.
    return b < 0 ? QByteArray() : html.mid(a + open.size(), b - a - open.size());
}

QJsonObject pageData(const QByteArray& html) {
    // If the data block is missing or is not a JSON object, this yields an empty object. Lookups
    // then return undefined values, which read as false, 0 or an empty string.
    return QJsonDocument::fromJson(between(html, "<script type=\"application/json\" id=\"card-data\">", "</script>")).object();
}

QByteArray dataUriOf(const QByteArray& html, const QByteArray& id) {
    // First checks that the id attribute exists. It then takes the first src value found after
    // that id, which belongs to the element only if its tag writes id before src.
    return between(html, "id=\"" + id + "\"", "\"").isNull() ? QByteArray() : between(html.mid(html.indexOf("id=\"" + id + "\"")), "src=\"", "\"");
}

struct Decoded {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;
    // Milliseconds are whole frames × 1000 / rate. For example, 88200 mono samples at 22050 Hz
    // give 4000 ms. A rate of 0 marks a failed decode and reports 0.
    int64_t ms() const { return rate ? int64_t(samples.size() / size_t(channels)) * 1000 / rate : 0; }
};

// The bytes go through a file because TAudioFile opens by path. The temporary folder lives until
// the function returns, after all blocks have been read.
Decoded decodeMp3(const QByteArray& mp3) {
    QTemporaryDir d;
    const QString path = d.filePath("x.mp3");
    put(path, mp3);
    Decoded out;
    TAudioFile f;
    if (!f.OpenFile(path)) return out;
    // The sample rate is taken from FormatValue1 and the channel count from FormatValue2.
    out.rate = f.FormatValue1;
    out.channels = f.FormatValue2;
    // Reads 64 KiB blocks until an empty block marks the end.
    for (QByteArray b = f.ReadBlock(1 << 16); !b.isEmpty(); b = f.ReadBlock(1 << 16)) {
        const auto* s = reinterpret_cast<const int16_t*>(b.constData());
        // Reinterprets each block as native-endian 16-bit samples. An odd final byte is dropped by
        // the halving.
        out.samples.insert(out.samples.end(), s, s + b.size() / 2);
    }
    return out;
}

double rms(const int16_t* s, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(s[i]) * s[i];
    // An empty range gives 0 rather than dividing by zero.
    return n ? std::sqrt(sum / double(n)) : 0;
}

class WebCardTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so each test gets its own folder, removed when the
    // test ends.
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

    // Rewrites the tune and voice files on every call, so a test that changed them gets the
    // originals back from its next call.
    CardInputs inputs() {
        put(path("tune.mid"), tempoChangeTune());
        // These bytes are not a real MP3. The card tests expect them back byte for byte, which
        // shows the voice is embedded without being decoded.
        put(path("voice.mp3"), "ID3-NOT-REALLY-AN-MP3-BUT-CARRIED-AS-IT-IS");
        CardInputs in;
        in.stubPath = path("Card.dat");  // never read: a web card has no player stub
        in.modulePath = path("MP.dat");
        in.coverPath = fixture("stream.jpg");
        in.backgroundPath = fixture("photo.jpg");
        in.musicPath = path("tune.mid");
        in.voicePath = path("voice.mp3");
        in.greetingLines = {"Dear Ann,", "all the best"};
        in.font = {"DejaVu Serif", 14, true, false, false, false, 0xFF000008u};
        in.linkText = "https://velmora.example/";
        // Positional options, read the way the fixture tool fills them: manual on, auto-show 5,
        // linking to the URL on, blending off at level 0, scrolling on, speed 6.
        in.options = {true, 5, false, true, false, 0, true, 6};
        // The program card's path. The tool test writes a card here, and the web card path is
        // derived from it.
        in.outputPath = path("Card Ann.exe");
        return in;
    }
};

}  // namespace

TEST(WebPicture, SmallJpegAndGifGoAsTheyAreEverythingElseIsFittedAndEncoded) {
    QTemporaryDir d;
    // A 2000 x 1200 screen with two 1 x 1 frames: animated, and larger than the bounds.
    QByteArray bigAnimation("GIF89a\xD0\x07\xB0\x04\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF", 19);
    // Appends the same frame record twice and then the GIF trailer byte. That makes an animation
    // whose stated screen is larger than the fit bounds.
    for (int i = 0; i < 2; ++i)
        bigAnimation += QByteArray("\x21\xF9\x04\x00\x0A\x00\x00\x00\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 23);
    bigAnimation += ';';
    put(d.filePath("big.gif"), bigAnimation);

    struct Case {
        QString path;
        bool kept;
        QByteArray mime;
        int width, height;
    } cases[] = {
        {fixture("stream.jpg"), true, "image/jpeg", 257, 131},
        {fixture("photo.jpg"), false, "image/jpeg", 1621, 1081},  // 3000 x 2000 in whole percent
        {fixture("anim.gif"), true, "image/gif", 20, 10},
        {fixture("gif100.gif"), true, "image/gif", 100, 80},
        {d.filePath("big.gif"), true, "image/gif", 2000, 1200},
        {fixture("bmp24.bmp"), false, "image/jpeg", 0, 0},
        {fixture("grey.tif"), false, "image/jpeg", 0, 0},
    };
    // Kept pictures must match the source file byte for byte. Re-encoded ones must start with the
    // JPEG start-of-image marker. A width of 0 skips the size check. The big animated GIF is kept
    // even though it exceeds the bounds.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString error;
        const auto p = PrepareWebPicture(c.path, &error);
        ASSERT_TRUE(p) << error.toStdString();
        EXPECT_EQ(p->mime, c.mime);
        EXPECT_EQ(!p->reencoded, c.kept);
        if (c.kept) EXPECT_EQ(p->bytes, readAll(c.path));
        if (!c.kept) EXPECT_TRUE(p->bytes.startsWith("\xFF\xD8\xFF"));
        if (c.width) {
            EXPECT_EQ(p->width, c.width);
            EXPECT_EQ(p->height, c.height);
        }
        // Our fit works in whole percent, so a fitted picture may be up to 1 % over the bounds.
        if (p->reencoded) EXPECT_LE(p->height, 1080 * 101 / 100);
    }
}

TEST(WebPicture, UnreadablePicturesFailWithAReasonAndNeverBlock) {
    QTemporaryDir d;
    put(d.filePath("text.jpg"), "this is not a picture");
    put(d.filePath("empty.gif"), "");
    // Opening a FIFO for reading waits for a writer, so a reader that opened it plainly would hang
    // here. The case requires a failure instead.
    ASSERT_EQ(mkfifo(d.filePath("pipe.jpg").toLocal8Bit().constData(), 0600), 0);
    // Covers a null path, a missing file, text named .jpg, an empty file, the FIFO, a folder, and
    // an unsupported name. Every case must fail and give a non-empty reason.
    for (const QString& p : {QString(), d.filePath("missing.jpg"), d.filePath("text.jpg"), d.filePath("empty.gif"),
                             d.filePath("pipe.jpg"), d.path(), d.filePath("notes.txt")}) {
        SCOPED_TRACE(p.toStdString());
        QString error;
        EXPECT_FALSE(PrepareWebPicture(p, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(WebCardTune, LastsAsLongAsTheTempoMapSaysAndIsHeard) {
    const QByteArray midi = tempoChangeTune();
    MidiFile timing;
    ASSERT_TRUE(timing.parse(midi));
    // The parser's tempo-mapped length is checked first, so a later failure points at the renderer
    // rather than the MIDI data.
    ASSERT_EQ(timing.lengthMs(), 4000);

    QString error;
    const auto tune = RenderTuneMp3(midi, &error);
    ASSERT_TRUE(tune) << error.toStdString();
    EXPECT_EQ(tune->lengthMs, 4000);
    EXPECT_FALSE(tune->cut);

    const Decoded pcm = decodeMp3(tune->mp3);
    ASSERT_EQ(pcm.rate, TuneSampleRate);
    ASSERT_EQ(pcm.channels, 1);
    // The info frame lets the decoder drop the encoder's delay and padding: the length is exact
    // to well under one MP3 frame (36 ms here).
    EXPECT_NEAR(double(pcm.ms()), 4000.0, 10.0);
    // Notes sound in both tempos, the second half included.
    const size_t half = pcm.samples.size() / 2;
    // The first half covers 0 to 2 s, in the first tempo. An RMS above 400 (out of 32767) shows
    // that notes are heard.
    EXPECT_GT(rms(pcm.samples.data(), half), 400.0);
    // Checks 2.0 to 3.5 s and skips the last 0.5 s, where the final note, 440 ticks from 3 s at
    // one second a beat, may have faded.
    EXPECT_GT(rms(pcm.samples.data() + half, half - half / 4), 400.0);
    // Mono at the tune's bit rate: about six kilobytes a second.
    EXPECT_NEAR(double(tune->mp3.size()), 4.0 * TuneBitRateKbps * 1000 / 8, 4000.0);
}

TEST(WebCardTune, FilesThatCannotBeRenderedSayWhy) {
    QString error;
    // A truncated header must fail with a reason that names MIDI.
    EXPECT_FALSE(RenderTuneMp3("MThd but nothing more", &error));
    EXPECT_TRUE(error.contains("MIDI")) << error.toStdString();
    error.clear();
    // The third argument is a sound font path. A font that does not exist must fail and give a
    // reason.
    EXPECT_FALSE(RenderTuneMp3(tempoChangeTune(), &error, "/nonexistent/font.sf2"));
    EXPECT_FALSE(error.isEmpty());

    // A tune without events has nothing to play: an empty MP3, not a failure.
    const auto empty = RenderTuneMp3(MidiHeader(0, 1, 480) + MidiTrackBuilder().chunk(), &error);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->lengthMs, 0);
    EXPECT_TRUE(empty->mp3.isEmpty());
}

TEST_F(WebCardTest, CarriesPicturesAndSoundAndIsNoProgram) {
    CardInputs in = inputs();
    in.includeMusic = in.includeVoice = true;
    const QString html = path("Card Ann.html");
    WebCardResult r;
    ASSERT_TRUE(WriteWebCard(in, html, &r)) << r.error.toStdString();
    EXPECT_EQ(r.tuneMs, 4000);
    const QByteArray page = readAll(html);
    // The reported size must equal the bytes on disk.
    EXPECT_EQ(r.fileSize, page.size());
    EXPECT_FALSE(QFileInfo(html).isExecutable());

    EXPECT_EQ(dataUriOf(page, "cover-img"), "data:image/jpeg;base64," + readAll(fixture("stream.jpg")).toBase64());
    const QByteArray background = dataUriOf(page, "background-img");
    ASSERT_TRUE(background.startsWith("data:image/jpeg;base64,"));
    // mid(23) skips "data:image/jpeg;base64,". The background differs from its source because the
    // photo fixture is fitted and re-encoded.
    EXPECT_NE(QByteArray::fromBase64(background.mid(23)), readAll(fixture("photo.jpg")));
    EXPECT_EQ(dataUriOf(page, "voice"), "data:audio/mpeg;base64," + readAll(in.voicePath).toBase64());
    const QByteArray music = dataUriOf(page, "music");
    ASSERT_TRUE(music.startsWith("data:audio/mpeg;base64,"));
    // The embedded music is the rendered tune, not the MIDI file, and decodes to the tempo-mapped
    // 4000 ms.
    EXPECT_NEAR(double(decodeMp3(QByteArray::fromBase64(music.mid(23))).ms()), 4000.0, 10.0);
    const QJsonObject data = pageData(page);
    EXPECT_TRUE(data["music"].toBool());
    EXPECT_TRUE(data["voice"].toBool());
    // Greeting lines are joined with a single newline.
    EXPECT_EQ(data["text"].toString(), QString("Dear Ann,\nall the best"));
}

TEST_F(WebCardTest, FilesChangedBetweenCardsOfABatchAreCarriedAnew) {
    CardInputs in = inputs();
    in.includeMusic = true;
    in.coverPath = path("cover.jpg");
    put(in.coverPath, readAll(fixture("stream.jpg")));
    WebCardResult r;
    ASSERT_TRUE(WriteWebCard(in, path("a.html"), &r));
    EXPECT_EQ(r.tuneMs, 4000);

    // Changes the cover's contents under the same path, so the writer must read inputs again on
    // every call and not reuse anything from the first card.
    put(in.coverPath, readAll(fixture("grey.jpg")));
    MidiTrackBuilder shorter;
    // A single 480-tick note with no tempo event plays at the MIDI default of 500000 µs a quarter,
    // which is 500 ms.
    shorter.note(0, 480, 0, 64);
    put(in.musicPath, MidiHeader(0, 1, 480) + shorter.chunk());
    ASSERT_TRUE(WriteWebCard(in, path("b.html"), &r));
    EXPECT_EQ(r.tuneMs, 500);
    const QByteArray b = readAll(path("b.html"));
    EXPECT_EQ(dataUriOf(b, "cover-img"), "data:image/jpeg;base64," + readAll(fixture("grey.jpg")).toBase64());
    EXPECT_NE(dataUriOf(b, "music"), dataUriOf(readAll(path("a.html")), "music"));

    // The same inputs make the same card.
    ASSERT_TRUE(WriteWebCard(in, path("b.html")));
    EXPECT_EQ(readAll(path("b.html")), b);
}

TEST_F(WebCardTest, SoundOnlyWhereIncludedAndNotEmpty) {
    CardInputs in = inputs();
    // inputs() leaves both include flags unset, so this card must have no audio element at all.
    ASSERT_TRUE(WriteWebCard(in, path("a.html")));
    EXPECT_FALSE(readAll(path("a.html")).contains("<audio"));

    // The file is empty but still included. The page gets no audio and reports voice as false.
    put(in.voicePath, "");  // an empty recording: the program card carries no voice either
    in.includeVoice = true;
    ASSERT_TRUE(WriteWebCard(in, path("b.html")));
    EXPECT_FALSE(readAll(path("b.html")).contains("<audio"));
    EXPECT_FALSE(pageData(readAll(path("b.html")))["voice"].toBool());
}

TEST_F(WebCardTest, TextFromSenderAndContactStaysData) {
    CardInputs in = inputs();
    const QString greeting = "Dear </script><script>alert(1)</script><!-- {{SCRIPT}} {{DATA}} &amp; \u2028 end";
    in.greetingLines = {greeting, "second\r\nline\rthird"};
    in.font.faceName = "Sans\"; } body { display: none } </style><script>alert(2)</script>";
    in.linkText = "https://a.example/\"><img src=x onerror=alert(3)>";
    // The replace drops "</b>" because its slash would name a folder. The title still has to
    // escape "<", ">" and "&".
    const QString html = path("Card <b>x</b>&y.html").replace("</b>", "");
    ASSERT_TRUE(WriteWebCard(in, html));
    const QByteArray page = readAll(html);

    // The only script tags allowed are the JSON data block and the card's own script. None of the
    // sender's tags may survive as markup.
    EXPECT_EQ(page.count("<script"), 2);
    EXPECT_EQ(page.count("</script>"), 2);
    EXPECT_EQ(page.count("<style>"), 1);
    EXPECT_EQ(page.count("</style>"), 1);
    EXPECT_FALSE(page.contains("<img src=x"));
    const QByteArray json = between(page, "id=\"card-data\">", "</script>");
    // No raw angle brackets may appear in the JSON, so "</script>" in a greeting cannot close the
    // data block.
    EXPECT_FALSE(json.contains('<'));
    EXPECT_FALSE(json.contains('>'));
    // Every "alert" the sender typed is inside the data block.
    EXPECT_EQ(page.count("alert("), json.count("alert("));
    EXPECT_TRUE(page.contains("<title dir=\"auto\">Card &lt;b&gt;x&amp;y</title>"));

    const QJsonObject data = pageData(page);
    // "\r\n" and a lone "\r" both become "\n". The text is otherwise unchanged, placeholders and
    // entities included.
    EXPECT_EQ(data["text"].toString(), greeting + "\nsecond\nline\nthird");
    EXPECT_EQ(data["link"].toObject()["text"].toString(), in.linkText);
    // The link text is kept as typed, but the href percent-encodes the quote and angle brackets.
    EXPECT_TRUE(data["link"].toObject()["href"].toString().startsWith("https://a.example/%22%3E%3Cimg"));
    // The face is quoted with its inner quote escaped and then followed by fallbacks, so it stays
    // one family name in CSS.
    EXPECT_TRUE(data["font"].toObject()["family"].toString().startsWith(
        "\"Sans\\\"; } body { display: none } </style><script>alert(2)</script>\", "));
}

TEST_F(WebCardTest, PolicyAllowsOnlyTheCardsOwnStyleAndScriptAndNoFetch) {
    ASSERT_TRUE(WriteWebCard(inputs(), path("c.html")));
    const QByteArray page = readAll(path("c.html"));
    // The policy is read from the meta element's content attribute.
    const QByteArray csp = between(page, "http-equiv=\"Content-Security-Policy\" content=\"", "\"");
    const QByteArray style = between(page, "<style>", "</style>");
    // Matching "<script>" without attributes picks the card's own script and not the typed JSON
    // block.
    const QByteArray script = between(page, "<script>", "</script>");
    ASSERT_FALSE(style.isEmpty());
    ASSERT_FALSE(script.isEmpty());
    // Builds the hash source a CSP expects from the exact bytes between the tags. Any edit to the
    // style or script text changes its hash, and browsers would block it if the policy did not
    // match.
    auto hash = [](const QByteArray& s) {
        return "'sha256-" + QCryptographicHash::hash(s, QCryptographicHash::Sha256).toBase64() + "'";
    };
    EXPECT_TRUE(csp.startsWith("default-src 'none';"));
    EXPECT_TRUE(csp.contains("style-src " + hash(style) + ";"));
    EXPECT_TRUE(csp.contains("script-src " + hash(script) + ";"));
    EXPECT_TRUE(csp.contains("img-src data:;"));
    EXPECT_TRUE(csp.contains("media-src data:;"));
    EXPECT_FALSE(csp.contains("unsafe"));
    // Nothing outside the file: no address a browser would fetch.
    EXPECT_FALSE(QRegularExpression(R"((src|href)\s*=\s*"(?!data:))").match(QString::fromUtf8(page)).hasMatch());
    // The policy meta must come before the first style element.
    EXPECT_LT(page.indexOf("Content-Security-Policy"), page.indexOf("<style>"));
}

TEST_F(WebCardTest, OptionsBecomePageSettingsWithinSaneBounds) {
    struct Case {
        bool alpha;
        int blend, speed, autoShow, fontSize;
        uint32_t color;
        bool link;
        double opacity;
        int wantSpeed, wantAutoMs, wantSize;
        const char* cssColor;
        const char* panel;
        const char* href;
    } cases[] = {
        {false, 0, 6, 5, 14, 0xFF000008u, true, 1.0, 6, 5000, 14, "#000000", "light", "https://velmora.example/"},
        {true, 128, 1, 1, 9, 0x000000FFu, false, 128 / 255.0, 1, 1000, 9, "#ff0000", "light", ""},
        {true, 0, 0, 0, 0, 0x00FFFFFFu, true, 0.1, 1, 0, 10, "#ffffff", "dark", "https://velmora.example/"},
        {true, 999, 50, -3, -8, 0x0000FFFFu, true, 1.0, 10, 0, 10, "#ffff00", "dark", "https://velmora.example/"},
        {false, 0, 6, 2000000000, 72, 0xFF00000Eu, true, 1.0, 6, 86400000, 72, "#ffffff", "dark", "https://velmora.example/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blend);
        CardInputs in = inputs();
        in.options.AlphaBlend = c.alpha;
        in.options.BlendLevel = c.blend;
        in.options.GreetingSpeed = c.speed;
        in.options.AutoShowTime = c.autoShow;
        in.options.LinkToURL = c.link;
        in.font.size = c.fontSize;
        in.font.color = c.color;
        ASSERT_TRUE(WriteWebCard(in, path("o.html")));
        const QJsonObject d = pageData(readAll(path("o.html")));
        EXPECT_NEAR(d["opacity"].toDouble(), c.opacity, 1e-9);
        EXPECT_EQ(d["speed"].toInt(), c.wantSpeed);
        // Read as a double because the capped millisecond count may not fit an int.
        EXPECT_EQ(d["autoShowMs"].toDouble(), c.wantAutoMs);
        EXPECT_EQ(d["font"].toObject()["sizePt"].toInt(), c.wantSize);
        EXPECT_EQ(d["font"].toObject()["color"].toString(), QString(c.cssColor));
        // In these cases the panel is light behind the two darker colours and dark behind white
        // and yellow.
        EXPECT_EQ(d["panel"].toString(), QString(c.panel));
        EXPECT_EQ(d["link"].toObject()["href"].toString(), QString(c.href));
        EXPECT_EQ(d["link"].toObject()["text"].toString(), QString("https://velmora.example/"));
    }
}

TEST_F(WebCardTest, BadInputsWriteNothingAndLeaveAnOldCardWhole) {
    struct Case {
        const char* what;
        void (*spoil)(CardInputs&, const QString& folder);
    } cases[] = {
        {"no cover", [](CardInputs& in, const QString&) { in.coverPath.clear(); }},
        {"missing background", [](CardInputs& in, const QString& f) { in.backgroundPath = f + "/gone.jpg"; }},
        {"music included but missing", [](CardInputs& in, const QString& f) {
             in.includeMusic = true;
             in.musicPath = f + "/gone.mid";
         }},
        {"music that is no MIDI file", [](CardInputs& in, const QString&) {
             in.includeMusic = true;
             // Points the music at the voice file, which exists but is not MIDI.
             in.musicPath = in.voicePath;
         }},
        {"voice included but missing", [](CardInputs& in, const QString&) {
             in.includeVoice = true;
             in.voicePath.clear();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CardInputs in = inputs();
        c.spoil(in, dir.path());
        WebCardResult r;
        EXPECT_FALSE(WriteWebCard(in, path("new.html"), &r));
        EXPECT_FALSE(r.error.isEmpty());
        // A failed write must leave no file behind.
        EXPECT_FALSE(QFile::exists(path("new.html")));
        // Written again on each pass, so every case checks that a failed write leaves an existing
        // card untouched.
        put(path("old.html"), "A GOOD OLD CARD");
        EXPECT_FALSE(WriteWebCard(in, path("old.html")));
        EXPECT_EQ(readAll(path("old.html")), QByteArray("A GOOD OLD CARD"));
    }
    // An empty output path and a path into a folder that does not exist must both fail.
    EXPECT_FALSE(WriteWebCard(inputs(), QString()));
    EXPECT_FALSE(WriteWebCard(inputs(), path("no-such-folder/Card Ann.html")));
}

TEST_F(WebCardTest, OddButHarmlessInputsStillMakeACard) {
    // 400000 repeats of 12 characters is 4.8 million characters.
    const QString huge = QString("Happy days! ").repeated(400000);  // about 5 MB of text
    struct Case {
        QStringList lines;
        QString face, link;
    } cases[] = {
        {{}, "", ""},
        {{""}, "   ", "   "},
        {{huge}, QString("F").repeated(100000), QString("https://velmora.example/") + QString("x").repeated(100000)},
        {{QString(QChar(0)) + "nul\tand\x01control"}, QString(QChar(0)), QString(QChar(0))},
    };
    for (const Case& c : cases) {
        CardInputs in = inputs();
        in.greetingLines = c.lines;
        in.font.faceName = c.face;
        in.linkText = c.link;
        WebCardResult r;
        ASSERT_TRUE(WriteWebCard(in, path("odd.html"), &r)) << r.error.toStdString();
        const QJsonObject d = pageData(readAll(path("odd.html")));
        EXPECT_EQ(d["text"].toString(), c.lines.join('\n'));
        // Even an empty or NUL face name must still produce a font family.
        EXPECT_FALSE(d["font"].toObject()["family"].toString().isEmpty());
    }
}

TEST(WebCardParts, LinksOpenOnlyHttpHttpsAndMail) {
    const struct {
        const char* text;
        const char* href;
    } cases[] = {
        {"https://velmora.example/", "https://velmora.example/"},
        {"  HTTP://Velmora.example/a b?x=<y>  ", "http://velmora.example/a%20b?x=%3Cy%3E"},
        {"mailto:ann@velmora.example", "mailto:ann@velmora.example"},
        {"www.velmora.example/news", "https://www.velmora.example/news"},
        {"velmora.example:8080/x", "https://velmora.example:8080/x"},
        {"ann@velmora.example", "mailto:ann@velmora.example"},
        {"javascript:alert(1)", ""},
        {"JavaScript:alert(1)//velmora.example", ""},
        {"java\tscript:alert(1)", ""},
        {"data:text/html,<script>alert(1)</script>", ""},
        {"file:///etc/passwd", ""},
        {"vbscript:msgbox", ""},
        {"https://", ""},
        {"http:velmora.example", ""},
        {"just some words", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeLinkHref(c.text), QString(c.href)) << c.text;
}

TEST(WebCardParts, FontFamiliesAreQuotedWithFallbacks) {
    const struct {
        const char* face;
        const char* starts;
        const char* generic;
    } cases[] = {
        {"Arial", "\"Arial\", ", "sans-serif"},
        {"Times New Roman", "\"Times New Roman\", ", ", serif"},
        {"Courier New", "\"Courier New\", ", "monospace"},
        {"Comic Sans MS", "\"Comic Sans MS\", ", "cursive"},
        {"Microsoft Sans Serif", "\"Microsoft Sans Serif\", ", "sans-serif"},
        {"DejaVu Serif", "\"DejaVu Serif\", ", ", serif"},
        {"\u5b8b\u4f53", "\"\u5b8b\u4f53\", ", ", serif"},
        {"a\"b\\c\nd", "\"a\\\"b\\\\cd\", ", "sans-serif"},
        {"", "Arial, ", "sans-serif"},
    };
    for (const auto& c : cases) {
        const QString f = CssFontFamily(QString::fromUtf8(c.face));
        EXPECT_TRUE(f.startsWith(QString::fromUtf8(c.starts))) << f.toStdString();
        EXPECT_TRUE(f.endsWith(c.generic)) << f.toStdString();
    }
}

TEST(WebCardParts, WebCardSitsBesideTheProgramCard) {
    // The ".exe" extension is swapped for ".html" whatever its case.
    EXPECT_EQ(WebCardPathFor("/out/Card Anna.exe"), QString("/out/Card Anna.html"));
    EXPECT_EQ(WebCardPathFor("/out/Card Anna.EXE"), QString("/out/Card Anna.html"));
    // Any other extension is kept, and ".html" is appended.
    EXPECT_EQ(WebCardPathFor("/out/Card A.B"), QString("/out/Card A.B.html"));
    // A relative path stays relative.
    EXPECT_EQ(WebCardPathFor("Card Anna.exe"), QString("Card Anna.html"));
}

TEST_F(WebCardTest, ToolMakesTheWebCardOfAProgramCard) {
    CardInputs in = inputs();
    put(in.stubPath, "STUB");
    put(in.modulePath, "MODULE");
    in.includeMusic = in.includeVoice = true;
    in.greetingLines = {"Dear Ann,\r\nall the best"};
    // Writes the program card from the stub and module bytes. The tool must read its settings back
    // from that card alone.
    ASSERT_TRUE(WriteCardFile(in));

    auto tool = [](const QStringList& args) {
        QProcess p;
        p.start(qEnvironmentVariable("VELMORA_BIN_DIR") + "/velmora-tool", args);
        // Waits up to 120 s. The output combines stdout and stderr so failures show the tool's
        // message.
        p.waitForFinished(120000);
        return std::make_pair(p.exitCode(), p.readAllStandardOutput() + p.readAllStandardError());
    };
    const auto [code, output] = tool({"web-card", in.outputPath, path("Card Ann.html")});
    ASSERT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("tune 4000 ms")) << output.toStdString();
    const QByteArray page = readAll(path("Card Ann.html"));
    const QJsonObject data = pageData(page);
    // The single greeting line's "\r\n" comes back as "\n".
    EXPECT_EQ(data["text"].toString(), QString("Dear Ann,\nall the best"));
    EXPECT_TRUE(data["font"].toObject()["family"].toString().startsWith("\"DejaVu Serif\", "));
    // The first option, manual, survives the trip through the program card.
    EXPECT_TRUE(data["manual"].toBool());
    EXPECT_TRUE(data["music"].toBool());
    EXPECT_EQ(dataUriOf(page, "voice"), "data:audio/mpeg;base64," + readAll(in.voicePath).toBase64());

    put(path("damaged.exe"), "not a card");
    // A file that is not a card gives exit code 1 and no page.
    EXPECT_EQ(tool({"web-card", path("damaged.exe"), path("x.html")}).first, 1);
    EXPECT_FALSE(QFile::exists(path("x.html")));
    // A missing output argument gives exit code 2.
    EXPECT_EQ(tool({"web-card", in.outputPath}).first, 2);
}
