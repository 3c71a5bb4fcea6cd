#include "CardFile.h"

#include <QFile>
#include <QFileInfo>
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
