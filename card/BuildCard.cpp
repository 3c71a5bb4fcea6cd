#include "BuildCard.h"

#include "WebCard.h"
#include "core/FileRead.h"
#include "mail/Placeholders.h"
#include "pictures/Render.h"

// The card player's own code (player/): its test mode and its MIDI reader decide what a card
// may hold, so that the maker never writes a card the player would refuse.
#include "CardSource.h"
#include "Check.h"
#include "Midi.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

// The player's test mode over a loaded card: what each block that failed says, by block name
// ("cover", "background", "music", "voice"); empty when every block plays. The voice module is
// recognised by the digest of the one that was put in, and is not run.
QHash<QString, QString> playerCheck(const card::LoadedCard& loaded, const QByteArray& module) {
    card::CheckSettings settings;
    settings.runModule = false;
    settings.musicSeconds = 0;  // the tune is read as the player reads it; playing it adds nothing
    const QByteArray digest = QCryptographicHash::hash(module, QCryptographicHash::Sha256);
    std::memcpy(settings.moduleDigest.data(), digest.constData(), settings.moduleDigest.size());

    char* text = nullptr;
    size_t size = 0;
    FILE* report = open_memstream(&text, &size);
    const int status = card::CheckCard(loaded, settings, report);
    if (report) std::fclose(report);
    const QString lines = QString::fromUtf8(text, qsizetype(size));
    std::free(text);

    QHash<QString, QString> failed;
    for (const QString& line : lines.split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(QLatin1String(": FAILED ("));
        if (at <= 0 || !line.endsWith(QLatin1Char(')'))) continue;
        const qsizetype from = at + 10;
        failed.insert(line.left(at), line.mid(from, line.size() - from - 1));
    }
    if (status != card::CheckOk && failed.isEmpty()) failed.insert(QStringLiteral("card"), QStringLiteral("it does not play"));
    return failed;
}

// The same for a card's bytes; a card whose layout does not load fails as "card".
QHash<QString, QString> playerCheck(const QByteArray& bytes, const QByteArray& module, card::LoadedCard* loaded) {
    std::string error;
    if (!card::LoadCard({bytes.begin(), bytes.end()}, loaded, &error, nullptr))
        return {{QStringLiteral("card"), QString::fromStdString(error)}};
    return playerCheck(*loaded, module);
}

// Why the player would not show the prepared pictures, naming the file the user picked.
QString pictureProblem(const CardBuildSettings& s, const PreparedPictures& p) {
    CardInputBytes probe;
    for (const auto& [path, into] : {std::pair{p.cover, &probe.cover}, std::pair{p.greeting, &probe.background}}) {
        FileReadResult r = ReadWholeFile(path, card::MaxCardBytes);
        if (!r.ok()) return QStringLiteral("The picture %1 cannot be read. %2").arg(shown(path), ReadStatusText(r.status));
        *into = std::move(r.bytes);
    }
    CardInputs in;
    in.coverPath = p.cover;
    const std::optional<QByteArray> cardBytes = AssembleCard(in, probe);
    if (!cardBytes) return QStringLiteral("The pictures are too large for a card.");
    card::LoadedCard loaded;
    const QHash<QString, QString> failed = playerCheck(*cardBytes, {}, &loaded);
    const QString cover = s.coverSourceFile.isEmpty() ? p.cover : s.coverSourceFile;
    const QString greeting = s.greetingSourceFile.isEmpty() ? p.greeting : s.greetingSourceFile;
    if (failed.contains(QStringLiteral("cover")))
        return QStringLiteral("The cover picture %1 cannot be shown in a card: %2. Please choose another cover picture in Step 1.")
            .arg(shown(cover), failed.value(QStringLiteral("cover")));
    if (failed.contains(QStringLiteral("background")))
        return QStringLiteral("The greeting picture %1 cannot be shown in a card: %2. Please choose another greeting "
                              "picture in Step 3.")
            .arg(shown(greeting), failed.value(QStringLiteral("background")));
    return {};
}

// Checks what a command writes, card by card, with the player's check. The cards of one command
// share their pictures, music, voice and module byte for byte (the inputs are read once); once
// one card holding exactly those bytes has passed, a later card needs only its layout and text
// read back, and its blocks compared with the inputs, for the same verdict.
class CardVerifier {
public:
    explicit CardVerifier(const CardInputBytes& inputs) : inputs_(inputs) {}

    QString verify(const QString& path) {
        const FileReadResult r = ReadWholeFile(path, card::MaxCardBytes);
        if (!r.ok()) return QStringLiteral("it cannot be read back. %1").arg(ReadStatusText(r.status));
        card::LoadedCard loaded;
        std::string error;
        if (!card::LoadCard({r.bytes.begin(), r.bytes.end()}, &loaded, &error, nullptr))
            return QStringLiteral("the card player cannot load it (%1)").arg(QString::fromStdString(error));
        auto same = [&](const CardBlock& block, const QByteArray& input) {
            const card::Bytes b = loaded.block(block);
            return b.size() == size_t(input.size()) && (b.empty() || std::memcmp(b.data(), input.constData(), b.size()) == 0);
        };
        const CardLayout& l = loaded.layout;
        const bool asInputs = same(l.cover, inputs_.cover) && same(l.background, inputs_.background) &&
                              same(l.music, inputs_.music) && same(l.voice, inputs_.voice) && same(l.module, inputs_.module);
        if (asInputs && inputsPassed_) return {};
        const QHash<QString, QString> failed = playerCheck(loaded, inputs_.module);
        if (!failed.isEmpty()) {
            const QString block = failed.constBegin().key();
            return QStringLiteral("the card player refuses it (%1: %2)").arg(block, failed.value(block));
        }
        inputsPassed_ = inputsPassed_ || asInputs;
        return {};
    }

private:
    const CardInputBytes& inputs_;
    bool inputsPassed_ = false;
};

void removeStaleWebCard(const CardTarget& t) {
    if (!t.removeStaleWebCard || t.outputPath.isEmpty()) return;
    const QString web = WebCardPathFor(t.outputPath);
    // A file or a link (the link goes, never its target); never a folder of that name.
    const QFileInfo info(web);
    if (info.isSymLink() || info.isFile()) QFile::remove(web);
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

bool IsCardNameSafe(const QString& name) { return CardNameProblem(name).isEmpty(); }

QString CardNameProblem(const QString& name) {
    if (name.isEmpty()) return QStringLiteral("the name is empty");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("the name \"%1\" cannot be a file name").arg(name);
    if (name.contains(QLatin1Char('/'))) return QStringLiteral("the name holds \"/\", which a file name cannot");
    if (name.contains(QChar(0))) return QStringLiteral("the name holds a character that a file name cannot");
    return {};
}

QString CardFileName(const QString& outputFolder, const QString& name) {
    if (!IsCardNameSafe(name)) return {};
    return outputFolder + QStringLiteral("Card ") + name + QStringLiteral(".exe");
}

QString PreviewCardPath(const QString& tempFolder) { return tempFolder + PreviewCardTitle + QStringLiteral(".exe"); }

PreparedPictures PreparePictures(const CardBuildSettings& s) {
    PreparedPictures p;
    p.cover = s.coverPictureFile;
    p.greeting = s.greetingPictureFile;
    auto cannotConvert = [](const char* what, const QString& source) {
        return QStringLiteral("The %1 %2 cannot be converted for a card: it is damaged or it cannot be stored as JPEG in "
                              "the temporary folder.")
            .arg(QLatin1String(what), shown(source));
    };
    if (!hasExtension(s.coverSourceFile, ".JPG") && !hasExtension(s.coverSourceFile, ".GIF")) {
        p.cover = convertPicture(s.coverJob, s.tempFolder, QStringLiteral("Cover"));
        if (p.cover.isEmpty()) {
            p.error = cannotConvert("cover picture", s.coverSourceFile);
            return p;
        }
    }
    // The player shows the background only as JPEG, so a GIF background is converted too.
    if (!hasExtension(s.greetingSourceFile, ".JPG")) {
        p.greeting = convertPicture(s.greetingJob, s.tempFolder, QStringLiteral("Greeting"));
        if (p.greeting.isEmpty()) {
            p.error = cannotConvert("greeting picture", s.greetingSourceFile);
            return p;
        }
    }
    // A ".jpg" that is no JPEG (or a damaged one) goes into a card unconverted: only the
    // player's decoder can tell whether the card would show it.
    p.error = pictureProblem(s, p);
    p.ok = p.error.isEmpty();
    return p;
}

QString MusicProblem(const CardBuildSettings& s) {
    if (!s.includeMusic) return {};
    const FileReadResult r = ReadWholeFile(s.musicFile, qint64(card::MaxMidiBytes));
    if (r.status == ReadStatus::TooLarge)
        return QStringLiteral("The music %1 is too large for a card: a card plays tunes of up to %2 MB.")
            .arg(shown(s.musicFile))
            .arg(card::MaxMidiBytes / (1024 * 1024));
    if (!r.ok()) return QStringLiteral("The music %1 cannot be read. %2").arg(shown(s.musicFile), ReadStatusText(r.status));
    card::MidiSong song;
    std::string error;
    const auto* data = reinterpret_cast<const unsigned char*>(r.bytes.constData());
    if (!card::ParseMidi({data, size_t(r.bytes.size())}, &song, &error))
        return QStringLiteral("The music %1 cannot be played in a card: %2. Please choose other music in Step 2.")
            .arg(shown(s.musicFile), QString::fromStdString(error));
    return {};
}

QString CheckWrittenCard(const QString& path, const QByteArray& moduleBytes) {
    const FileReadResult r = ReadWholeFile(path, card::MaxCardBytes);
    if (!r.ok()) return QStringLiteral("the card cannot be read. %1").arg(ReadStatusText(r.status));
    card::LoadedCard loaded;
    const QHash<QString, QString> failed = playerCheck(r.bytes, moduleBytes, &loaded);
    if (failed.isEmpty()) return {};
    const QString block = failed.constBegin().key();
    return QStringLiteral("%1: %2").arg(block, failed.value(block));
}

CardInputs CardInputsFor(const CardBuildSettings& s, const PreparedPictures& pictures, const CardTarget& target) {
    CardInputs in;
    in.coverPath = pictures.cover;
    in.backgroundPath = pictures.greeting;
    in.musicPath = s.musicFile;
    in.voicePath = s.voiceFile;
    in.stubPath = s.stubPath;
    in.modulePath = s.modulePath;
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

QString RunCardBuild(const CardBuildSettings& s, const QList<CardTarget>& targets, const std::function<bool()>& stop,
                     const CardDone& done, const WebCardDone& webDone) {
    // Every card of one command shows the same pictures: convert them once, not once per card,
    // and only when some card is to be built at all.
    auto wanted = [](const CardTarget& t) { return !t.outputPath.isEmpty() || !t.webCardPath.isEmpty(); };
    if (!std::any_of(targets.begin(), targets.end(), wanted))
        return RunCardBuild(s, PreparedPictures{}, targets, stop, done, webDone);
    const PreparedPictures pictures = PreparePictures(s);
    if (!pictures.ok) return pictures.error;
    return RunCardBuild(s, pictures, targets, stop, done, webDone);
}

QString RunCardBuild(const CardBuildSettings& s, const PreparedPictures& pictures, const QList<CardTarget>& targets,
                     const std::function<bool()>& stop, const CardDone& done, const WebCardDone& webDone) {
    auto wanted = [](const CardTarget& t) { return !t.outputPath.isEmpty() || !t.webCardPath.isEmpty(); };
    if (std::any_of(targets.begin(), targets.end(), wanted)) {
        // What every card would share is refused once, before any card is written.
        if (!pictures.ok) return pictures.error.isEmpty() ? QStringLiteral("The pictures cannot be prepared for a card.") : pictures.error;
        if (const QString music = MusicProblem(s); !music.isEmpty()) return music;
    }
    // The input files are read once for the whole command; the cards differ only in their text.
    bool read = false;
    QString unreadable;
    std::optional<CardInputBytes> bytes;
    std::optional<CardVerifier> verifier;
    for (int i = 0; i < targets.size(); ++i) {
        if (stop && stop()) break;
        const CardTarget& t = targets[i];
        CardBuildResult r = CardBuildResult::Skipped;
        QString why;
        bool webWritten = false;
        if (!t.outputPath.isEmpty() || !t.webCardPath.isEmpty()) {
            const CardInputs in = CardInputsFor(s, pictures, t);
            if (!t.outputPath.isEmpty()) {
                if (!read) {
                    bytes = ReadCardInputs(in, &unreadable);
                    if (bytes) verifier.emplace(*bytes);
                    read = true;
                }
                if (!bytes) {
                    r = CardBuildResult::Failed;
                    why = unreadable;
                } else if (!WriteCardFile(in, *bytes)) {
                    r = CardBuildResult::Failed;
                    why = QStringLiteral("The card %1 cannot be written: %2")
                              .arg(shown(t.outputPath), QFileInfo(t.outputPath).absoluteDir().exists()
                                                            ? QStringLiteral("the name is too long, the disk is full, or the "
                                                                             "folder cannot be written to.")
                                                            : QStringLiteral("the folder does not exist."));
                } else if (const QString refused = verifier->verify(t.outputPath); !refused.isEmpty()) {
                    // A card that would not show is no card: it goes, and the contact is told of.
                    QFile::remove(t.outputPath);
                    r = CardBuildResult::Failed;
                    why = QStringLiteral("The card %1 was removed: %2.").arg(shown(t.outputPath), refused);
                } else {
                    r = CardBuildResult::Written;
                }
            }
            // A web card never stands beside a program card that failed: it would pass for the
            // card of this build while the program card is an old one or none at all.
            if (!t.webCardPath.isEmpty() && r != CardBuildResult::Failed) {
                WebCardResult web;
                webWritten = WriteWebCard(in, t.webCardPath, &web);
                // A converted picture is a file in the temporary folder the user never saw: the
                // message names the one they picked.
                QString error = web.error;
                if (!pictures.cover.isEmpty() && !s.coverSourceFile.isEmpty()) error.replace(pictures.cover, s.coverSourceFile);
                if (!pictures.greeting.isEmpty() && !s.greetingSourceFile.isEmpty())
                    error.replace(pictures.greeting, s.greetingSourceFile);
                if (webDone) webDone(i, webWritten, webWritten ? QString() : error);
            }
        } else {
            why = CardNameProblem(t.name);
        }
        if (!webWritten) removeStaleWebCard(t);
        if (done) done(i, r, why);
    }
    return {};
}

QStringList CardAttachmentsFor(const QString& outputFolder, const QString& name, CardAttachment which) {
    const QString program = CardFileName(outputFolder, name);
    if (program.isEmpty()) return {};
    QStringList files;
    if (which != CardAttachment::Web) files << program;
    if (which != CardAttachment::Program) files << WebCardPathFor(program);
    QStringList present;
    for (const QString& f : files)
        if (QFileInfo(f).isFile()) present << f;
    return present;
}

}  // namespace velmora
