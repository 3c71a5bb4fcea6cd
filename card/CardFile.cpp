#include "CardFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <limits>

namespace velmora {

namespace {

void putByte(QByteArray& out, bool v) { out.append(char(v ? 1 : 0)); }

void putInt32(QByteArray& out, int64_t v) {
    const uint32_t u = uint32_t(int32_t(v));
    const char b[4] = {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF), char((u >> 24) & 0xFF)};
    out.append(b, 4);
}

std::optional<QByteArray> readWhole(const QString& path) {
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

// Cards carry their sizes and offsets in signed 32 bits.
bool fitsFormat(qsizetype size) { return size <= std::numeric_limits<int32_t>::max() - CardTrailerSize; }

}  // namespace

int CardPictureTypeOf(const QString& path) {
    return path.endsWith(QLatin1String(".JPG"), Qt::CaseInsensitive) ? PictureTypeJpeg : PictureTypeOther;
}

std::optional<CardInputBytes> ReadCardInputs(const CardInputs& in) {
    CardInputBytes b;
    auto read = [](const QString& path, QByteArray* into) {
        auto bytes = readWhole(path);
        if (!bytes || !fitsFormat(bytes->size())) return false;
        *into = std::move(*bytes);
        return true;
    };
    if (!read(in.stubPath, &b.stub) || !read(in.coverPath, &b.cover)) return std::nullopt;
    if (in.includeMusic && !read(in.musicPath, &b.music)) return std::nullopt;
    if (!read(in.backgroundPath, &b.background)) return std::nullopt;
    if (in.includeVoice && !read(in.voicePath, &b.voice)) return std::nullopt;
    // The module follows a voice greeting only when there is one to play.
    if (in.includeVoice && !b.voice.isEmpty() && !read(in.modulePath, &b.module)) return std::nullopt;
    return b;
}

std::optional<QByteArray> AssembleCard(const CardInputs& in) {
    const std::optional<CardInputBytes> bytes = ReadCardInputs(in);
    if (!bytes) return std::nullopt;
    return AssembleCard(in, *bytes);
}

namespace {

// Lays a card out in file order, handing each piece to put: the small headers as they are
// formed, the inputs' bytes as they are. False when the card would not fit the format.
template <typename Put>
bool layOutCard(const CardInputs& in, const CardInputBytes& b, Put&& put) {
    QByteArray text;
    QStringList lines = in.greetingLines;
    lines << in.font.faceName << in.linkText;
    for (const QString& line : lines) {
        text.append(line.toUtf8());
        text.append("\r\n", 2);
    }
    const bool withModule = in.includeVoice && !b.voice.isEmpty();
    const int64_t content = int64_t(b.stub.size()) + 9 + b.cover.size() + 5 + (in.includeMusic ? b.music.size() : 0) + 9 +
                            b.background.size() + 5 + text.size() + 5 +
                            (withModule ? b.voice.size() + 4 + b.module.size() : 0);
    if (!fitsFormat(content)) return false;

    QByteArray head;
    auto flush = [&] {
        put(head);
        head.clear();
    };
    const int64_t stubSize = b.stub.size();
    put(b.stub);

    putByte(head, true);
    putInt32(head, b.cover.size());
    putInt32(head, CardPictureTypeOf(in.coverPath));
    flush();
    put(b.cover);

    putByte(head, in.includeMusic);
    putInt32(head, in.includeMusic ? b.music.size() : 0);
    flush();
    if (in.includeMusic) put(b.music);

    putByte(head, true);
    putInt32(head, b.background.size());
    putInt32(head, PictureTypeJpeg);
    flush();
    put(b.background);

    putByte(head, true);
    putInt32(head, text.size());
    head.append(text);
    putByte(head, in.includeVoice);
    putInt32(head, in.includeVoice ? b.voice.size() : 0);
    flush();
    if (withModule) {
        put(b.voice);
        putInt32(head, b.module.size());
        flush();
        put(b.module);
    }

    const CardOptions& o = in.options;
    putByte(head, true);
    putByte(head, o.ManualShow);
    putInt32(head, o.AutoShowTime);
    putByte(head, o.Lock);
    putByte(head, o.LinkToURL);
    putByte(head, o.AlphaBlend);
    putInt32(head, o.BlendLevel);
    putByte(head, o.GreetingScrolling);
    putInt32(head, o.GreetingSpeed);
    putInt32(head, in.font.size);
    putByte(head, in.font.bold);
    putByte(head, in.font.italic);
    putByte(head, in.font.underline);
    putByte(head, in.font.strikeout);
    putInt32(head, int32_t(in.font.color));
    putInt32(head, content);  // the trailer starts where the content ends
    putInt32(head, stubSize);
    flush();
    return true;
}

}  // namespace

std::optional<QByteArray> AssembleCard(const CardInputs& in, const CardInputBytes& b) {
    QByteArray out;
    const bool ok = layOutCard(in, b, [&out](const QByteArray& piece) { out.append(piece); });
    if (!ok) return std::nullopt;
    return out;
}

bool WriteCardFile(const CardInputs& in) {
    if (in.outputPath.isEmpty()) return false;
    const std::optional<CardInputBytes> bytes = ReadCardInputs(in);
    return bytes && WriteCardFile(in, *bytes);
}

bool WriteCardFile(const CardInputs& in, const CardInputBytes& bytes) {
    if (in.outputPath.isEmpty()) return false;
    // QSaveFile writes beside the target and renames over it on commit, so a full disk or a
    // crash never leaves a half-written card where a good one was.
    QSaveFile out(in.outputPath);
    if (!out.open(QIODevice::WriteOnly)) return false;
    // The pieces go straight from the inputs' bytes to the file, at most 1 MiB a write: a card
    // copied into one buffer and written in one call of many megabytes was measured several
    // times slower on Linux's page cache than the same bytes in pieces.
    constexpr qsizetype Piece = qsizetype(1) << 20;
    bool written = true;
    const bool fits = layOutCard(in, bytes, [&](const QByteArray& piece) {
        for (qsizetype at = 0; written && at < piece.size(); at += Piece) {
            const qsizetype n = std::min(Piece, piece.size() - at);
            written = out.write(piece.constData() + at, n) == n;
        }
    });
    if (!fits || !written) {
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
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("cannot open %1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    // Cards are mapped rather than read: the player needs only a few of the blocks.
    const qint64 size = f.size();
    if (size == 0) return ParseCard(QByteArray(), error);
    uchar* map = f.map(0, size);
    if (!map) {
        QByteArray all = f.readAll();
        return ParseCard(all, error);
    }
    auto info = ParseCard(reinterpret_cast<const char*>(map), size, error);
    f.unmap(map);
    return info;
}

}  // namespace velmora
