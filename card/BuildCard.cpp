#include "BuildCard.h"

#include "WebCard.h"
#include "core/FileRead.h"
#include "core/Placeholders.h"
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
#include <map>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // A player that carries no voice module (the Windows one) decodes the voice itself; the
    // module this player's check looks for is then rightly absent.
    if (module.isEmpty()) failed.remove(QStringLiteral("voice"));
    if (status != card::CheckOk && status != card::CheckNoVoice && failed.isEmpty())
        failed.insert(QStringLiteral("card"), QStringLiteral("it does not play"));
    return failed;
}

// The same for a card's bytes; a card whose layout does not load fails as "card".
QHash<QString, QString> playerCheck(const QByteArray& bytes, const QByteArray& module, card::LoadedCard* loaded) {
    std::string error;
    if (!card::LoadCard({bytes.begin(), bytes.end()}, loaded, &error, nullptr))
        return {{QStringLiteral("card"), QString::fromStdString(error)}};
    return playerCheck(*loaded, module);
}

// The player's own check over what every card of a command carries (both pictures, the music,
// the voice greeting and its module), laid out as a card: what a card could not play, naming the
// file the user picked, or empty. bytes are the inputs as read for the cards; without them (a
// command that writes web cards only) the pictures and the music are read here.
QString contentProblem(const CardBuildSettings& s, const PreparedPictures& p, const CardInputBytes* bytes) {
    CardInputBytes probe;
    if (bytes) {
        probe = *bytes;  // shared, not copied
        probe.stub.clear();
    } else {
        const std::pair<QString, QByteArray*> files[] = {
            {p.cover, &probe.cover}, {p.greeting, &probe.background}, {s.includeMusic ? s.musicFile : QString(), &probe.music}};
        for (const auto& [path, into] : files) {
            if (path.isEmpty()) continue;
            FileReadResult r = ReadWholeFile(path, card::MaxCardBytes);
            if (!r.ok()) return QStringLiteral("%1 cannot be read. %2").arg(shown(path), ReadStatusText(r.status));
            *into = std::move(r.bytes);
        }
    }
    CardInputs in;
    in.coverPath = p.cover;
    in.includeMusic = s.includeMusic;
    in.includeVoice = s.includeVoice && !probe.voice.isEmpty();
    const std::optional<QByteArray> cardBytes = AssembleCard(in, probe);
    if (!cardBytes) return QStringLiteral("The pictures and sounds are too large for a card.");
    card::LoadedCard loaded;
    const QHash<QString, QString> failed = playerCheck(*cardBytes, probe.module, &loaded);
    const QString cover = s.coverSourceFile.isEmpty() ? p.cover : s.coverSourceFile;
    const QString greeting = s.greetingSourceFile.isEmpty() ? p.greeting : s.greetingSourceFile;
    if (failed.contains(QStringLiteral("cover")))
        return QStringLiteral("The cover picture %1 cannot be shown in a card: %2. Please choose another cover picture in Step 1.")
            .arg(shown(cover), failed.value(QStringLiteral("cover")));
    if (failed.contains(QStringLiteral("background")))
        return QStringLiteral("The greeting picture %1 cannot be shown in a card: %2. Please choose another greeting "
                              "picture in Step 3.")
            .arg(shown(greeting), failed.value(QStringLiteral("background")));
    if (failed.contains(QStringLiteral("music")))
        return QStringLiteral("The music %1 cannot be played in a card: %2. Please choose other music in Step 2.")
            .arg(shown(s.musicFile), failed.value(QStringLiteral("music")));
    if (!failed.isEmpty())
        return QStringLiteral("A card of these pictures and sounds could not play: %1.").arg(failed.constBegin().value());
    return {};
}

// The player's check of what a command writes. Before any card, the player's own check has
// passed the very bytes every card carries (contentProblem); after each card is written, the
// card is read back and loaded with the player's reader, which walks its layout and its text,
// and each block found must be those bytes. Then the player's check would say of the card what
// it said of them, and nothing is decoded twice. A card that differs is checked in full.
// The cards are the same bytes up to their text block (the stub, the pictures and the music, laid
// out alike): the first card is read back whole, each later one from its text block to its end
// into the first card's bytes. Reading every card back whole only copied, from the page cache,
// bytes already compared, and doubled the time of a batch.
class CardVerifier {
public:
    explicit CardVerifier(const CardInputBytes& inputs) : inputs_(inputs) {}

    QString verify(const QString& path) {
        std::string error;
        const bool tailOnly = prefix_ > 0;
        if (!(tailOnly ? readTail(path, &error) : card::ReadFileBytes(QFile::encodeName(path).constData(), &loaded_.bytes, &error)))
            return QStringLiteral("it cannot be read back (%1)").arg(QString::fromStdString(error));
        prefix_ = 0;  // until this card has passed, the buffer holds no card known to be good
        if (!card::LoadCard(std::move(loaded_.bytes), &loaded_, &error, nullptr))
            return QStringLiteral("the card player cannot load it (%1)").arg(QString::fromStdString(error));
        const CardLayout& l = loaded_.layout;
        auto same = [&](const CardBlock& block, const QByteArray& input) {
            const card::Bytes b = loaded_.block(block);
            return b.size() == size_t(input.size()) && (b.empty() || std::memcmp(b.data(), input.constData(), b.size()) == 0);
        };
        auto samePlace = [](const CardBlock& a, const CardBlock& b) {
            return a.present == b.present && a.offset == b.offset && a.size == b.size;
        };
        const bool shared = tailOnly ? samePlace(l.cover, first_.cover) && samePlace(l.music, first_.music) &&
                                           samePlace(l.background, first_.background)
                                     : same(l.cover, inputs_.cover) && same(l.music, inputs_.music) &&
                                           same(l.background, inputs_.background);
        if (!shared || !same(l.voice, inputs_.voice) || !same(l.module, inputs_.module)) {
            const QHash<QString, QString> failed = playerCheck(loaded_, inputs_.module);
            if (!failed.isEmpty()) {
                const QString block = failed.constBegin().key();
                return QStringLiteral("the card player refuses it (%1: %2)").arg(block, failed.value(block));
            }
            return {};
        }
        first_ = l;
        prefix_ = l.text.offset - 5;  // the text block's present byte and size come first
        return {};
    }

private:
    // The card's bytes from the end of the part every card shares to its end, after that part
    // as the first card had it.
    bool readTail(const QString& path, std::string* error) {
        const int64_t from = prefix_;
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            *error = std::strerror(errno);
            return false;
        }
        struct stat st {};
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= from && st.st_size <= card::MaxCardBytes;
        if (ok) {
            std::vector<unsigned char>& bytes = loaded_.bytes;
            bytes.resize(size_t(st.st_size));
            size_t done = size_t(from);
            while (done < bytes.size()) {
                const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += size_t(n);
            }
            ok = done == bytes.size();
        }
        if (!ok) *error = "the card is not whole";
        ::close(fd);
        return ok;
    }

    const CardInputBytes& inputs_;
    card::LoadedCard loaded_;
    CardLayout first_;
    int64_t prefix_ = 0;  // bytes every card shares, as the last good card had them; 0: none yet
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
    p.ok = true;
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
    auto programCard = [](const CardTarget& t) { return !t.outputPath.isEmpty(); };
    // The input files are read once for the whole command (once per player, when the cards are
    // for several systems; the cards differ only in their text), and what every card would
    // carry is checked, and refused, once, before any card is written.
    struct Player {
        std::optional<CardInputBytes> bytes;
        QString unreadable;
        std::optional<CardVerifier> verifier;
    };
    std::map<QString, Player> players;  // by stub path; the nodes stay where they are
    if (std::any_of(targets.begin(), targets.end(), wanted)) {
        if (!pictures.ok) return pictures.error.isEmpty() ? QStringLiteral("The pictures cannot be prepared for a card.") : pictures.error;
        if (const QString music = MusicProblem(s); !music.isEmpty()) return music;
        const CardInputBytes* readable = nullptr;
        for (const CardTarget& t : targets) {
            if (!programCard(t)) continue;
            const CardInputs in = CardInputsFor(s, pictures, t);
            if (players.count(in.stubPath)) continue;
            Player& p = players[in.stubPath];
            p.bytes = ReadCardInputs(in, &p.unreadable);
            if (p.bytes && !readable) readable = &*p.bytes;
        }
        // Every player shares the pictures and sounds; a command whose inputs cannot be read at
        // all fails card by card, saying why.
        if (readable || players.empty())
            if (const QString refused = contentProblem(s, pictures, readable); !refused.isEmpty()) return refused;
        for (auto& [stub, p] : players)
            if (p.bytes) p.verifier.emplace(*p.bytes);
    }
    for (int i = 0; i < targets.size(); ++i) {
        if (stop && stop()) break;
        const CardTarget& t = targets[i];
        CardBuildResult r = CardBuildResult::Skipped;
        QString why;
        bool webWritten = false;
        if (wanted(t)) {
            const CardInputs in = CardInputsFor(s, pictures, t);
            if (programCard(t)) {
                Player& p = players[in.stubPath];
                if (!p.bytes) {
                    r = CardBuildResult::Failed;
                    why = p.unreadable;
                } else if (!WriteCardFile(in, *p.bytes)) {
                    r = CardBuildResult::Failed;
                    why = QStringLiteral("The card %1 cannot be written: %2")
                              .arg(shown(t.outputPath), QFileInfo(t.outputPath).absoluteDir().exists()
                                                            ? QStringLiteral("the name is too long, the disk is full, or the "
                                                                             "folder cannot be written to.")
                                                            : QStringLiteral("the folder does not exist."));
                } else if (const QString refused = p.verifier->verify(t.outputPath); !refused.isEmpty()) {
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
