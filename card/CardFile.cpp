#include "CardFile.h"

#include "core/FileRead.h"
#include "core/FileWrite.h"

#include <QFile>
#include <QFileInfo>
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

// Cards carry their sizes and offsets in signed 32 bits, so no input can be larger.
constexpr qint64 MaxCardInput = std::numeric_limits<int32_t>::max() - CardTrailerSize;

// A card being written: a fresh file beside the target that replaces it by a rename once it is
// whole. A crash or a full disk never leaves a half-written card where a good one was. Cards are
// outputs that can be built again, so unlike the side files they are not forced to disk one by
// one: a batch of a hundred cards then writes at the page cache's pace, as a copy would.
class CardOutput {
public:
    explicit CardOutput(const QString& target) : file_(target, QStringLiteral(".velmora-card-")) {}
    bool isOpen() const { return file_.isOpen(); }
    bool write(const char* data, qsizetype n) { return file_.write(data, n); }
    // A card is a program: readable and runnable by all, as the umask allows.
    bool commit() { return file_.commit(0755 & ~CurrentUmask(), false); }

private:
    ReplacementFile file_;
};

bool fitsFormat(qsizetype size) { return size <= MaxCardInput; }

}  // namespace

int CardPictureTypeOf(const QString& path) {
    return path.endsWith(QLatin1String(".JPG"), Qt::CaseInsensitive) ? PictureTypeJpeg : PictureTypeOther;
}

std::optional<CardInputBytes> ReadCardInputs(const CardInputs& in, QString* error) {
    CardInputBytes b;
    // Inputs are read whole; a pipe or device with an input's name is refused rather than waited on.
    auto read = [error](const char* what, const QString& path, QByteArray* into) {
        FileReadResult r = ReadWholeFile(path, MaxCardInput);
        if (r.ok() && fitsFormat(r.bytes.size())) {
            *into = std::move(r.bytes);
            return true;
        }
        if (error)
            *error = QStringLiteral("%1 \"%2\" cannot be read. %3")
                         .arg(QLatin1String(what), path, ReadStatusText(r.ok() ? ReadStatus::TooLarge : r.status));
        return false;
    };
    if (!read("The card player", in.stubPath, &b.stub) || !read("The cover picture", in.coverPath, &b.cover))
        return std::nullopt;
    if (in.includeMusic && !read("The music", in.musicPath, &b.music)) return std::nullopt;
    if (!read("The greeting background", in.backgroundPath, &b.background)) return std::nullopt;
    if (in.includeVoice && !read("The voice greeting", in.voicePath, &b.voice)) return std::nullopt;
    // The module follows a voice greeting only when there is one to play, and only for a player
    // that needs one (no module path: the player decodes the voice itself; the module is empty).
    if (in.includeVoice && !b.voice.isEmpty() && !in.modulePath.isEmpty() && !read("The voice module", in.modulePath, &b.module))
        return std::nullopt;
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
    CardOutput out(in.outputPath);
    if (!out.isOpen()) return false;
    // The pieces go straight from the inputs' bytes to the file, at most 1 MiB a write: a card
    // copied into one buffer and written in one call of many megabytes was measured several
    // times slower on Linux's page cache than the same bytes in pieces.
    constexpr qsizetype Piece = qsizetype(1) << 20;
    bool written = true;
    const bool fits = layOutCard(in, bytes, [&](const QByteArray& piece) {
        for (qsizetype at = 0; written && at < piece.size(); at += Piece) {
            const qsizetype n = std::min(Piece, piece.size() - at);
            written = out.write(piece.constData() + at, n);
        }
    });
    if (!fits || !written) return false;
    return out.commit();
}

// ---- reading ------------------------------------------------------------------------------

QStringList SplitCardText(const QByteArray& text) {
    QStringList lines;
    for (std::string_view line : SplitCardTextLines(std::string_view(text.constData(), size_t(text.size()))))
        lines << QString::fromUtf8(line.data(), qsizetype(line.size()));
    return lines;
}

std::optional<CardInfo> ParseCard(const char* raw, int64_t size, QString* error) {
    CardLayout layout;
    std::string why;
    if (size < 0) size = 0;
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(raw), size_t(size));
    if (!ParseCardLayout(bytes, &layout, &why)) {
        if (error) *error = QString::fromStdString(why);
        return std::nullopt;
    }
    CardInfo info;
    info.stubSize = layout.stubSize;
    info.trailerOffset = layout.trailerOffset;
    info.cover = layout.cover;
    info.coverType = layout.coverType;
    info.music = layout.music;
    info.background = layout.background;
    info.backgroundType = layout.backgroundType;
    info.text = layout.text;
    info.voice = layout.voice;
    info.module = layout.module;
    info.options = layout.options;
    // The layout has checked that the face name and link lines are there.
    QStringList lines = SplitCardText(QByteArray::fromRawData(raw + layout.text.offset, layout.text.size));
    info.linkText = lines.takeLast();
    info.faceName = lines.takeLast();
    info.greetingLines = lines;
    info.font.faceName = info.faceName;
    info.font.size = layout.font.size;
    info.font.bold = layout.font.bold;
    info.font.italic = layout.font.italic;
    info.font.underline = layout.font.underline;
    info.font.strikeout = layout.font.strikeout;
    info.font.color = layout.font.color;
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
