#include "CardFile.h"

#include "core/FileRead.h"

#include <QSaveFile>
#include <limits>

namespace velmora {

namespace {

void putByte(QByteArray& out, bool v) { out.append(char(v ? 1 : 0)); }

void putInt32(QByteArray& out, int64_t v) {
    const uint32_t u = uint32_t(int32_t(v));
    const char b[4] = {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF), char((u >> 24) & 0xFF)};
    out.append(b, 4);
}

// Cards carry their sizes and offsets in signed 32 bits, so no input can be larger.
constexpr qint64 MaxCardInput = std::numeric_limits<int32_t>::max() - CardTrailerSize;

bool fitsFormat(qsizetype size) { return size <= MaxCardInput; }

// Inputs are read whole; a pipe or device with an input's name is refused rather than waited on.
std::optional<QByteArray> readWhole(const QString& path) {
    FileReadResult r = ReadWholeFile(path, MaxCardInput);
    if (!r.ok()) return std::nullopt;
    return std::move(r.bytes);
}

}  // namespace

int CardPictureTypeOf(const QString& path) {
    return path.endsWith(QLatin1String(".JPG"), Qt::CaseInsensitive) ? PictureTypeJpeg : PictureTypeOther;
}

std::optional<QByteArray> AssembleCard(const CardInputs& in) {
    auto stub = readWhole(in.stubPath);
    if (!stub) return std::nullopt;
    QByteArray out = std::move(*stub);
    const int64_t stubSize = out.size();

    auto cover = readWhole(in.coverPath);
    if (!cover) return std::nullopt;
    putByte(out, true);
    putInt32(out, cover->size());
    putInt32(out, CardPictureTypeOf(in.coverPath));
    out.append(*cover);
    cover.reset();

    QByteArray music;
    if (in.includeMusic) {
        auto m = readWhole(in.musicPath);
        if (!m) return std::nullopt;
        music = std::move(*m);
    }
    putByte(out, in.includeMusic);
    putInt32(out, music.size());
    if (in.includeMusic) out.append(music);
    music.clear();

    auto background = readWhole(in.backgroundPath);
    if (!background) return std::nullopt;
    putByte(out, true);
    putInt32(out, background->size());
    putInt32(out, PictureTypeJpeg);
    out.append(*background);
    background.reset();

    QByteArray text;
    QStringList lines = in.greetingLines;
    lines << in.font.faceName << in.linkText;
    for (const QString& line : lines) {
        text.append(line.toUtf8());
        text.append("\r\n", 2);
    }
    putByte(out, true);
    putInt32(out, text.size());
    out.append(text);

    QByteArray voice;
    if (in.includeVoice) {
        auto v = readWhole(in.voicePath);
        if (!v) return std::nullopt;
        voice = std::move(*v);
    }
    putByte(out, in.includeVoice);
    putInt32(out, voice.size());
    if (in.includeVoice && !voice.isEmpty()) {
        out.append(voice);
        voice.clear();
        auto module = readWhole(in.modulePath);
        if (!module) return std::nullopt;
        putInt32(out, module->size());
        out.append(*module);
    }

    if (!fitsFormat(out.size())) return std::nullopt;
    const int64_t trailerOffset = out.size();
    const CardOptions& o = in.options;
    putByte(out, true);
    putByte(out, o.ManualShow);
    putInt32(out, o.AutoShowTime);
    putByte(out, o.Lock);
    putByte(out, o.LinkToURL);
    putByte(out, o.AlphaBlend);
    putInt32(out, o.BlendLevel);
    putByte(out, o.GreetingScrolling);
    putInt32(out, o.GreetingSpeed);
    putInt32(out, in.font.size);
    putByte(out, in.font.bold);
    putByte(out, in.font.italic);
    putByte(out, in.font.underline);
    putByte(out, in.font.strikeout);
    putInt32(out, int32_t(in.font.color));
    putInt32(out, trailerOffset);
    putInt32(out, stubSize);
    return out;
}

bool WriteCardFile(const CardInputs& in) {
    if (in.outputPath.isEmpty()) return false;
    std::optional<QByteArray> card = AssembleCard(in);
    if (!card) return false;
    // QSaveFile writes beside the target and renames over it on commit, so a full disk or a
    // crash never leaves a half-written card where a good one was.
    QSaveFile out(in.outputPath);
    if (!out.open(QIODevice::WriteOnly)) return false;
    if (out.write(*card) != card->size()) {
        out.cancelWriting();
        return false;
    }
    const auto rw = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                    QFileDevice::ExeOther;
    out.setPermissions(rw);
    return out.commit();
}

// ---- reading ------------------------------------------------------------------------------

namespace {

int32_t le32(const unsigned char* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

struct Cursor {
    const unsigned char* data;
    int64_t total;
    int64_t pos;
    int64_t limit;  // the trailer's start: no block may reach into it
    QString error;

    bool need(int64_t n, const char* what) {
        if (n < 0 || pos > limit || n > limit - pos) {
            if (error.isEmpty()) error = QStringLiteral("truncated card: %1 runs past the content").arg(QLatin1String(what));
            return false;
        }
        return true;
    }
    bool byte(bool* v, const char* what) {
        if (!need(1, what)) return false;
        const unsigned char b = data[pos++];
        if (b > 1) {
            error = QStringLiteral("malformed card: %1 flag is %2").arg(QLatin1String(what)).arg(b);
            return false;
        }
        *v = b == 1;
        return true;
    }
    bool int32(int32_t* v, const char* what) {
        if (!need(4, what)) return false;
        *v = le32(data + pos);
        pos += 4;
        return true;
    }
    bool count(int64_t* v, const char* what) {
        int32_t s;
        if (!int32(&s, what)) return false;
        if (s < 0) {
            error = QStringLiteral("malformed card: %1 size is negative").arg(QLatin1String(what));
            return false;
        }
        *v = s;
        return true;
    }
    bool block(CardBlock* b, int64_t n, const char* what) {
        if (!need(n, what)) return false;
        b->offset = pos;
        b->size = n;
        pos += n;
        return true;
    }
};

}  // namespace

QStringList SplitCardText(const QByteArray& text) {
    QStringList lines;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf("\r\n", start);
        if (end < 0) {  // a last line without its CR LF still counts
            lines << QString::fromUtf8(text.mid(start));
            break;
        }
        lines << QString::fromUtf8(text.mid(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::optional<CardInfo> ParseCard(const char* raw, int64_t size, QString* error) {
    auto fail = [&](const QString& why) -> std::optional<CardInfo> {
        if (error) *error = why;
        return std::nullopt;
    };
    const auto* data = reinterpret_cast<const unsigned char*>(raw);
    if (size < CardTrailerSize) return fail(QStringLiteral("not a card: the file is shorter than a card trailer"));

    CardInfo info;
    info.trailerOffset = le32(data + size - 8);
    info.stubSize = le32(data + size - 4);
    if (info.trailerOffset != size - CardTrailerSize)
        return fail(QStringLiteral("not a card: the trailer offset %1 does not match the file size %2")
                        .arg(info.trailerOffset).arg(size));
    if (info.stubSize < 0 || info.stubSize > info.trailerOffset)
        return fail(QStringLiteral("malformed card: the stub size %1 lies outside the file").arg(info.stubSize));

    Cursor c{data, size, info.stubSize, info.trailerOffset, {}};
    bool present = false;
    int64_t n = 0;
    auto bad = [&]() { return fail(c.error); };

    if (!c.byte(&info.cover.present, "cover picture") || !c.count(&n, "cover picture") ||
        !c.int32(&info.coverType, "cover picture type") || !c.block(&info.cover, n, "cover picture"))
        return bad();
    if (!info.cover.present) return fail(QStringLiteral("malformed card: the cover picture block is not marked present"));

    if (!c.byte(&info.music.present, "music") || !c.count(&n, "music")) return bad();
    if (info.music.present && n > 0 && !c.block(&info.music, n, "music")) return bad();
    if (!info.music.present && n != 0) return fail(QStringLiteral("malformed card: absent music has size %1").arg(n));

    if (!c.byte(&info.background.present, "background picture") || !c.count(&n, "background picture") ||
        !c.int32(&info.backgroundType, "background picture type") ||
        !c.block(&info.background, n, "background picture"))
        return bad();

    if (!c.byte(&present, "text") || !c.count(&n, "text") || !c.block(&info.text, n, "text")) return bad();
    info.text.present = present;
    QStringList lines = SplitCardText(QByteArray::fromRawData(raw + info.text.offset, info.text.size));
    if (lines.size() < 2) return fail(QStringLiteral("malformed card: the text block lacks the face name and link lines"));
    info.linkText = lines.takeLast();
    info.faceName = lines.takeLast();
    info.greetingLines = lines;

    if (!c.byte(&info.voice.present, "voice greeting") || !c.count(&n, "voice greeting")) return bad();
    if (!info.voice.present && n != 0) return fail(QStringLiteral("malformed card: absent voice greeting has size %1").arg(n));
    if (info.voice.present && n > 0) {
        if (!c.block(&info.voice, n, "voice greeting") || !c.count(&n, "voice module") ||
            !c.block(&info.module, n, "voice module"))
            return bad();
        info.module.present = true;
    }
    if (c.pos != info.trailerOffset)
        return fail(QStringLiteral("malformed card: %1 unexplained bytes before the trailer").arg(info.trailerOffset - c.pos));

    // The trailer is fixed-size and lies wholly inside the file (checked above).
    const unsigned char* t = data + info.trailerOffset;
    if (t[0] != 1) return fail(QStringLiteral("malformed card: the trailer is not marked present"));
    CardOptions& o = info.options;
    o.ManualShow = t[1] != 0;
    o.AutoShowTime = le32(t + 2);
    o.Lock = t[6] != 0;
    o.LinkToURL = t[7] != 0;
    o.AlphaBlend = t[8] != 0;
    o.BlendLevel = le32(t + 9);
    o.GreetingScrolling = t[13] != 0;
    o.GreetingSpeed = le32(t + 14);
    info.font.faceName = info.faceName;
    info.font.size = le32(t + 18);
    info.font.bold = t[22] != 0;
    info.font.italic = t[23] != 0;
    info.font.underline = t[24] != 0;
    info.font.strikeout = t[25] != 0;
    info.font.color = uint32_t(le32(t + 26));
    return info;
}

std::optional<CardInfo> ParseCard(const QByteArray& bytes, QString* error) {
    return ParseCard(bytes.constData(), bytes.size(), error);
}

std::optional<CardInfo> ReadCardFile(const QString& path, QString* error) {
    // Read, not mapped: a card that someone truncates while we look at it must give an error,
    // not a SIGBUS from a mapped page that is no longer there.
    const FileReadResult r = ReadWholeFile(path, MaxCardInput + CardTrailerSize);
    if (!r.ok()) {
        if (error) *error = QStringLiteral("cannot read %1: %2").arg(path, ReadStatusText(r.status));
        return std::nullopt;
    }
    return ParseCard(r.bytes, error);
}

}  // namespace velmora
