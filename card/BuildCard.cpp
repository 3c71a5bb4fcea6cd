#include "BuildCard.h"

#include "WebCard.h"
#include "mail/Placeholders.h"
#include "pictures/Render.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <algorithm>
#include <ctime>

namespace velmora {

namespace {

uint64_t tickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

bool hasExtension(const QString& path, const char* ext) {
    return path.endsWith(QLatin1String(ext), Qt::CaseInsensitive);
}

// Renders a viewer's picture at its own size and stores it as a fresh JPEG in the folder.
QString convertPicture(const ViewerRenderJob& job, const QString& folder, const QString& prefix) {
    if (folder.isEmpty()) return {};
    PictureBitmap bitmap;
    job.Render(bitmap);
    if (bitmap.empty()) return {};
    // Two conversions within one millisecond must not share a name.
    uint64_t ticks = tickCount();
    QString path;
    do path = folder + prefix + QString::number(ticks++) + QStringLiteral(".jpg");
    while (QFileInfo::exists(path));
    return EncodeJpeg(bitmap, path, 90) ? path : QString();
}

}  // namespace

std::optional<QString> ReadCardNumbers(const CardNumberTexts& texts, CardOptions* options) {
    bool ok = false;
    const int speed = texts.greetingSpeed.toInt(&ok, 10);
    if (!ok) return texts.greetingSpeed;
    const int autoShow = texts.autoShowTime.toInt(&ok, 10);
    if (!ok) return texts.autoShowTime;
    const int blend = texts.blendLevel.toInt(&ok, 10);
    if (!ok) return texts.blendLevel;
    options->GreetingSpeed = speed;
    options->AutoShowTime = autoShow;
    options->BlendLevel = blend;
    return std::nullopt;
}

QString NotAnIntegerMessage(const QString& text) {
    return QStringLiteral("'%1' is not a valid integer value").arg(text);
}

bool IsCardNameSafe(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

CardSystem CardSystemOfStub(const QString& stubPath) {
    QFile f(stubPath);
    if (!f.open(QIODevice::ReadOnly)) return CardSystem::Linux;
    return f.read(2) == QByteArrayLiteral("MZ") ? CardSystem::Windows : CardSystem::Linux;
}

QString CardFileName(const QString& outputFolder, const QString& name, CardSystem system) {
    if (!IsCardNameSafe(name)) return {};
    return outputFolder + QStringLiteral("Card ") + name + (system == CardSystem::Windows ? QStringLiteral(".exe") : QString());
}

QString PreviewCardPath(const QString& tempFolder) { return tempFolder + PreviewCardTitle + QStringLiteral(".exe"); }

PreparedPictures PreparePictures(const CardBuildSettings& s) {
    PreparedPictures p;
    p.cover = s.coverPictureFile;
    p.greeting = s.greetingPictureFile;
    if (!hasExtension(s.coverSourceFile, ".JPG") && !hasExtension(s.coverSourceFile, ".GIF")) {
        p.cover = convertPicture(s.coverJob, s.tempFolder, QStringLiteral("Cover"));
        if (p.cover.isEmpty()) return p;
    }
    // The player shows the background only as JPEG, so a GIF background is converted too.
    if (!hasExtension(s.greetingSourceFile, ".JPG")) {
        p.greeting = convertPicture(s.greetingJob, s.tempFolder, QStringLiteral("Greeting"));
        if (p.greeting.isEmpty()) return p;
    }
    p.ok = true;
    return p;
}

CardInputs CardInputsFor(const CardBuildSettings& s, const PreparedPictures& pictures, const CardTarget& target) {
    CardInputs in;
    in.coverPath = pictures.cover;
    in.backgroundPath = pictures.greeting;
    in.musicPath = s.musicFile;
    in.voicePath = s.voiceFile;
    in.stubPath = target.player ? target.player->first : s.stubPath;
    in.modulePath = target.player ? target.player->second : s.modulePath;
    in.greetingLines = {ReplacePlaceholders(s.greetingText, target.name, target.nickName, target.email)};
    in.font = s.font;
    in.linkText = s.linkText;
    in.includeMusic = s.includeMusic;
    in.includeVoice = s.includeVoice;
    in.options = s.options;
    in.outputPath = target.outputPath;
    return in;
}

CardBuildResult BuildCard(const CardBuildSettings& s, const PreparedPictures& pictures, const CardTarget& target) {
    if (target.outputPath.isEmpty()) return CardBuildResult::Skipped;
    if (!pictures.ok) return CardBuildResult::Failed;
    return WriteCardFile(CardInputsFor(s, pictures, target)) ? CardBuildResult::Written : CardBuildResult::Failed;
}

void RunCardBuild(const CardBuildSettings& s, const QList<CardTarget>& targets, const std::function<bool()>& stop,
                  const std::function<void(int, CardBuildResult)>& done, const WebCardDone& webDone) {
    // Every card of one command shows the same pictures: convert them once, not once per card,
    // and only when some card is to be built at all.
    auto wanted = [](const CardTarget& t) { return !t.outputPath.isEmpty() || !t.webCardPath.isEmpty(); };
    const bool any = std::any_of(targets.begin(), targets.end(), wanted);
    const PreparedPictures pictures = any ? PreparePictures(s) : PreparedPictures{};
    RunCardBuild(s, pictures, targets, stop, done, webDone);
}

void RunCardBuild(const CardBuildSettings& s, const PreparedPictures& pictures, const QList<CardTarget>& targets,
                  const std::function<bool()>& stop, const std::function<void(int, CardBuildResult)>& done,
                  const WebCardDone& webDone) {
    // The input files are read once for the whole command (once per player, when the cards are
    // for several systems); the cards differ only in their text.
    QMap<QString, std::optional<CardInputBytes>> read;
    for (int i = 0; i < targets.size(); ++i) {
        if (stop && stop()) return;
        const CardTarget& t = targets[i];
        CardBuildResult r = CardBuildResult::Skipped;
        if (!t.outputPath.isEmpty() || !t.webCardPath.isEmpty()) {
            const CardInputs in = CardInputsFor(s, pictures, t);
            if (!t.outputPath.isEmpty()) {
                if (pictures.ok && !read.contains(in.stubPath)) read.insert(in.stubPath, ReadCardInputs(in));
                const std::optional<CardInputBytes> bytes = read.value(in.stubPath);
                r = bytes && WriteCardFile(in, *bytes) ? CardBuildResult::Written : CardBuildResult::Failed;
            }
            // A web card never stands beside a program card that failed: it would pass for the
            // card of this build while the program card is an old one or none at all.
            if (!t.webCardPath.isEmpty() && r != CardBuildResult::Failed) {
                WebCardResult web;
                const bool written = pictures.ok && WriteWebCard(in, t.webCardPath, &web);
                if (webDone)
                    webDone(i, written,
                            written ? QString() : pictures.ok ? web.error : QStringLiteral("The pictures cannot be converted."));
            }
        }
        if (done) done(i, r);
    }
}

QStringList CardAttachmentsFor(const QString& outputFolder, const QString& name, CardAttachment which) {
    const QString program = CardFileName(outputFolder, name, CardSystem::Windows);
    if (program.isEmpty()) return {};
    QStringList files;
    // Every program card built for the contact: for Windows, for Linux, or both.
    if (which != CardAttachment::Web) files << program << CardFileName(outputFolder, name, CardSystem::Linux);
    if (which != CardAttachment::Program) files << WebCardPathFor(program);
    QStringList present;
    for (const QString& f : files)
        if (QFileInfo(f).isFile()) present << f;
    return present;
}

MailCards MailCardsFor(const QString& outputFolder, const QString& name, CardAttachment which) {
    MailCards cards;
    cards.attachments = CardAttachmentsFor(outputFolder, name, which);
    const QString program = CardFileName(outputFolder, name);
    if (program.isEmpty()) return cards;
    if (cards.attachments.contains(program)) cards.programCard = program;
    const QString web = WebCardPathFor(program);
    if (QFileInfo(web).isFile()) cards.webCard = web;
    return cards;
}

}  // namespace velmora
