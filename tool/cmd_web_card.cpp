// velmora-tool web-card CARD OUT.html: the web card of a program card, made from the card's own
// blocks and options, for scripts and for checking a card in a browser.

#include "Command.h"
#include "card/CardFile.h"
#include "card/WebCard.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

namespace velmora::tool {
namespace {

bool extract(QFile& card, const CardBlock& block, const QString& path) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || !card.seek(block.offset)) return false;
    const QByteArray bytes = card.read(block.size);
    return bytes.size() == block.size && out.write(bytes) == bytes.size();
}

int webCard(const QStringList& args) {
    if (args.size() != 2 || args[0].startsWith(QLatin1Char('-')) || args[1].startsWith(QLatin1Char('-')))
        return ExitUsage;
    QString error;
    const auto info = ReadCardFile(args[0], &error);
    if (!info) return Fail(error);
    QFile card(args[0]);
    QTemporaryDir scratch;
    if (!card.open(QIODevice::ReadOnly) || !scratch.isValid()) return Fail(QStringLiteral("cannot read %1").arg(args[0]));

    CardInputs in;
    in.coverPath = scratch.filePath(info->coverType == PictureTypeJpeg ? QStringLiteral("cover.jpg") : QStringLiteral("cover.gif"));
    in.backgroundPath = scratch.filePath(QStringLiteral("background.jpg"));
    in.musicPath = scratch.filePath(QStringLiteral("music.mid"));
    in.voicePath = scratch.filePath(QStringLiteral("voice.mp3"));
    in.includeMusic = info->music.present;
    in.includeVoice = info->voice.present;
    bool ok = extract(card, info->cover, in.coverPath) && extract(card, info->background, in.backgroundPath);
    if (in.includeMusic) ok = ok && extract(card, info->music, in.musicPath);
    if (in.includeVoice) ok = ok && extract(card, info->voice, in.voicePath);
    if (!ok) return Fail(QStringLiteral("cannot unpack %1").arg(args[0]));
    in.greetingLines = info->greetingLines;
    in.font = info->font;
    in.font.faceName = info->faceName;
    in.linkText = info->linkText;
    in.options = info->options;
    in.outputPath = args[0];

    WebCardResult result;
    if (!WriteWebCard(in, args[1], &result)) return Fail(result.error);
    std::printf("%s: %lld bytes", args[1].toLocal8Bit().constData(), static_cast<long long>(result.fileSize));
    if (result.tuneMs >= 0) std::printf(", tune %lld ms%s", static_cast<long long>(result.tuneMs), result.tuneCut ? " (cut)" : "");
    std::printf("\n");
    return ExitOk;
}

}  // namespace

VELMORA_TOOL_COMMAND(web_card, "web-card", "CARD OUT.html", webCard);

}  // namespace velmora::tool
