#include "WebCard.h"

#include "WebCardAudio.h"
#include "WebCardParts.h"
#include "core/FileRead.h"
#include "core/FileWrite.h"
#include "pictures/Picture.h"
#include "sound/MidiFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

// Resources of a static library are registered by hand, once, outside any namespace.
static void initWebCardResources() { Q_INIT_RESOURCE(webcard); }

namespace velmora {

namespace {

// A recorded greeting runs a few minutes at most; this only keeps a stray huge file out of mail.
constexpr qint64 MaxVoiceBytes = 128 * 1024 * 1024;
// An AutoShowTime far beyond the user interface's 9999 seconds is taken as "a day".
constexpr int64_t MaxAutoShowSeconds = 24 * 60 * 60;
// A card of opacity 0 would show nothing at all.
constexpr double MinOpacity = 0.1;

QByteArray resource(const QString& name) {
    static std::once_flag once;
    std::call_once(once, initWebCardResources);
    QFile f(QStringLiteral(":/velmora/webcard/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray dataUri(const QByteArray& mime, const QByteArray& bytes) {
    return "data:" + mime + ";base64," + bytes.toBase64();
}

// Fills {{NAME}} markers in one pass over the template, so that nothing a value brings in is
// ever read as a marker.
QByteArray fill(const QByteArray& page, const QHash<QByteArray, QByteArray>& values) {
    qsizetype total = page.size();
    for (const QByteArray& v : values) total += v.size();
    QByteArray out;
    out.reserve(total);
    qsizetype at = 0;
    while (at < page.size()) {
        const qsizetype open = page.indexOf("{{", at);
        const qsizetype close = open < 0 ? -1 : page.indexOf("}}", open + 2);
        if (open < 0 || close < 0) {
            out.append(page.constData() + at, page.size() - at);
            break;
        }
        out.append(page.constData() + at, open - at);
        const QByteArray name = page.mid(open + 2, close - open - 2);
        const auto it = values.constFind(name);
        if (it != values.constEnd()) out.append(*it);
        at = close + 2;
    }
    return out;
}

QString greetingText(const QStringList& lines) {
    QString text = lines.join(QLatin1Char('\n'));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QJsonObject cardData(const CardInputs& in, bool hasMusic, bool hasVoice) {
    const CardOptions& o = in.options;
    const CardFont& f = in.font;
    const double opacity =
        o.AlphaBlend ? std::max(MinOpacity, std::clamp<int32_t>(o.BlendLevel, 0, 255) / 255.0) : 1.0;
    const int fontSize = f.size > 0 ? std::min(f.size, 400) : 10;
    const QString linkText = in.linkText.trimmed();
    return QJsonObject{
        {QStringLiteral("manual"), o.ManualShow},
        {QStringLiteral("autoShowMs"), double(std::clamp<int64_t>(o.AutoShowTime, 0, MaxAutoShowSeconds) * 1000)},
        {QStringLiteral("opacity"), opacity},
        {QStringLiteral("scroll"), o.GreetingScrolling},
        {QStringLiteral("speed"), std::clamp<int32_t>(o.GreetingSpeed, 1, 10)},
        {QStringLiteral("text"), greetingText(in.greetingLines)},
        {QStringLiteral("font"),
         QJsonObject{{QStringLiteral("family"), CssFontFamily(f.faceName)},
                     {QStringLiteral("sizePt"), fontSize},
                     {QStringLiteral("bold"), f.bold},
                     {QStringLiteral("italic"), f.italic},
                     {QStringLiteral("underline"), f.underline},
                     {QStringLiteral("strikeout"), f.strikeout},
                     {QStringLiteral("color"), CssColor(f.color)}}},
        // Dark text reads on a light frosted panel, light text on a dark one.
        {QStringLiteral("panel"), ColorLuminance(f.color) < 0.4 ? QStringLiteral("light") : QStringLiteral("dark")},
        {QStringLiteral("link"),
         QJsonObject{{QStringLiteral("text"), linkText},
                     {QStringLiteral("href"), o.LinkToURL ? SafeLinkHref(linkText) : QString()}}},
        {QStringLiteral("music"), hasMusic},
        {QStringLiteral("voice"), hasVoice},
    };
}

// A batch writes the same pictures and tune for every contact. What the last cards were made of
// is kept, known by a hash of the very bytes it was made from, so that each further card costs
// little more than its greeting; a file changed in between is simply new content.
template <typename T>
class Recent {
public:
    explicit Recent(size_t limit) : limit_(limit) {}
    std::shared_ptr<const T> find(const QByteArray& key) {
        std::lock_guard lock(m_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first != key) continue;
            auto value = it->second;
            entries_.erase(it);
            entries_.emplace_front(key, value);
            return value;
        }
        return nullptr;
    }
    void add(const QByteArray& key, std::shared_ptr<const T> value) {
        std::lock_guard lock(m_);
        entries_.emplace_front(key, std::move(value));
        while (entries_.size() > limit_) entries_.pop_back();
    }

private:
    std::mutex m_;
    size_t limit_;
    std::deque<std::pair<QByteArray, std::shared_ptr<const T>>> entries_;
};

// Only modest results are kept: a huge animated GIF carried as it is would hold memory for nothing.
constexpr qsizetype MaxKeptBytes = 16 * 1024 * 1024;

Recent<WebPicture>& recentPictures() {
    static Recent<WebPicture> cache(4);
    return cache;
}

Recent<TuneMp3>& recentTunes() {
    static Recent<TuneMp3> cache(2);
    return cache;
}

QByteArray contentKey(const QByteArray& kind, const QByteArray& bytes) {
    return kind + ':' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// what names the picture in a message: "cover picture" or "greeting picture".
std::shared_ptr<const WebPicture> picture(const QString& path, const char* what, QString* why) {
    if (path.isEmpty()) {
        *why = QStringLiteral("No %1 was chosen.").arg(QLatin1String(what));
        return nullptr;
    }
    const FileReadResult file = ReadWholeFile(path, MaxPictureFileBytes);
    if (!file.ok()) {
        *why = QStringLiteral("The %1 \"%2\" cannot be read.").arg(QLatin1String(what), path);
        return nullptr;
    }
    const QString type = PictureTypeOf(path);
    const QByteArray key = contentKey(type.toLatin1(), file.bytes);
    if (auto hit = recentPictures().find(key)) return hit;
    std::optional<WebPicture> prepared = PrepareWebPicture(file.bytes, type);
    if (!prepared) {
        *why = QStringLiteral("The %1 \"%2\" cannot be decoded.").arg(QLatin1String(what), path);
        return nullptr;
    }
    auto shared = std::make_shared<const WebPicture>(std::move(*prepared));
    if (shared->bytes.size() <= MaxKeptBytes) recentPictures().add(key, shared);
    return shared;
}

std::shared_ptr<const TuneMp3> tune(const QString& path, QString* why) {
    const FileReadResult midi = ReadWholeFile(path, MidiFile::MaxFileSize);
    if (path.isEmpty() || !midi.ok()) {
        *why = QStringLiteral("The music \"%1\" cannot be read.").arg(path);
        return nullptr;
    }
    const QByteArray key = contentKey("MIDI", midi.bytes);
    if (auto hit = recentTunes().find(key)) return hit;
    std::optional<TuneMp3> rendered = RenderTuneMp3(midi.bytes, why);
    if (!rendered) return nullptr;
    auto shared = std::make_shared<const TuneMp3>(std::move(*rendered));
    if (shared->mp3.size() <= MaxKeptBytes) recentTunes().add(key, shared);
    return shared;
}

QByteArray audioElement(const char* id, const QByteArray& mp3) {
    return QByteArray("<audio id=\"") + id + "\" preload=\"auto\" src=\"" + dataUri("audio/mpeg", mp3) + "\"></audio>\n";
}

bool writeCard(const CardInputs& in, const QString& htmlPath, WebCardResult& r) {
    auto fail = [&r](const QString& why) {
        r.error = why;
        return false;
    };
    if (htmlPath.isEmpty()) return fail(QStringLiteral("No file was named for the web card."));

    QString why;
    std::shared_ptr<const WebPicture> cover = picture(in.coverPath, "cover picture", &why);
    if (!cover) return fail(why);
    std::shared_ptr<const WebPicture> background = picture(in.backgroundPath, "greeting picture", &why);
    if (!background) return fail(why);

    std::shared_ptr<const TuneMp3> music;
    if (in.includeMusic) {
        music = tune(in.musicPath, &why);
        if (!music) return fail(why);
        r.tuneMs = music->lengthMs;
        r.tuneCut = music->cut;
    }
    const QByteArray noTune;
    const QByteArray& tuneMp3 = music ? music->mp3 : noTune;
    QByteArray voice;
    if (in.includeVoice) {
        FileReadResult file = ReadWholeFile(in.voicePath, MaxVoiceBytes);
        if (!file.ok()) return fail(QStringLiteral("The voice greeting \"%1\" cannot be read.").arg(in.voicePath));
        voice = std::move(file.bytes);
    }

    const QByteArray style = resource(QStringLiteral("page.css"));
    const QByteArray script = resource(QStringLiteral("page.js"));
    const QByteArray page = resource(QStringLiteral("page.html"));
    if (style.isEmpty() || script.isEmpty() || page.isEmpty()) return fail(QStringLiteral("The web card page is missing."));

    // Nothing may be fetched: pictures and sound come from the file itself, and only our own
    // style and script, known by their hashes, may run.
    const QByteArray csp = "default-src 'none'; img-src data:; media-src data:; style-src " + CspHash(style) +
                           "; script-src " + CspHash(script) + "; base-uri 'none'; form-action 'none'";
    QByteArray audio;
    if (!tuneMp3.isEmpty()) audio += audioElement("music", tuneMp3);
    if (!voice.isEmpty()) audio += audioElement("voice", voice);

    const QHash<QByteArray, QByteArray> values{
        {"CSP", csp},
        {"TITLE", HtmlEscape(QFileInfo(htmlPath).completeBaseName())},
        {"STYLE", style},
        {"COVER", dataUri(cover->mime, cover->bytes)},
        {"BACKGROUND", dataUri(background->mime, background->bytes)},
        {"AUDIO", audio},
        {"DATA", ScriptSafeJson(cardData(in, !tuneMp3.isEmpty(), !voice.isEmpty()))},
        {"SCRIPT", script},
    };
    cover.reset();
    background.reset();
    const QByteArray html = fill(page, values);

    // Written beside the target and renamed over it, as the program card is: a failure leaves
    // the old card whole, and a link in the card's place is replaced, never followed to a file
    // elsewhere.
    ReplacementFile out(htmlPath, QStringLiteral(".velmora-web-"));
    if (!out.isOpen() || !out.write(html) || !out.commit(0644 & ~CurrentUmask(), false))
        return fail(QStringLiteral("\"%1\" cannot be written: %2.").arg(htmlPath, out.errorString()));
    r.fileSize = html.size();
    return true;
}

}  // namespace

bool WriteWebCard(const CardInputs& in, const QString& htmlPath, WebCardResult* result) {
    WebCardResult local;
    WebCardResult& r = result ? *result : local;
    r = WebCardResult{};
    try {
        return writeCard(in, htmlPath, r);
    } catch (const std::bad_alloc&) {
        r.error = QStringLiteral("There is not enough memory for this web card.");
        return false;
    }
}

QString WebCardPathFor(const QString& programCardPath) {
    const QFileInfo info(programCardPath);
    QString base = info.fileName();
    if (base.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) base.chop(4);
    const QString folder = programCardPath.left(programCardPath.size() - info.fileName().size());
    return folder + base + QStringLiteral(".html");
}

}  // namespace velmora
