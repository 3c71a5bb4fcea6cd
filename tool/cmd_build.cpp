// velmora-tool build: cards without a window, from the same build code as the window's commands.
// One card for the details given (--out), or one for every ticked contact of a contact file
// (--contacts with --output-folder), named as the batch build names them for the stub's system. The web card of the
// same card goes where --web-card says (with or without --out), or beside every card of a
// contact file with --web-cards.

#include "Command.h"
#include "card/BuildCard.h"
#include "card/CardDraft.h"
#include "card/WebCard.h"
#include "core/Definition.h"
#include "core/FileRead.h"
#include "greeting/GreetingDocument.h"
#include "greeting/Rtf.h"
#include "mail/Contacts.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTextDocument>
#include <cstdio>

namespace velmora::tool {
namespace {

const QStringList kValueOptions = {
    "--stub",      "--module",   "--cover",          "--background",  "--music",         "--voice",
    "--greeting",  "--greeting-file", "--name",      "--nick",        "--email",         "--face",
    "--font-size", "--font-color", "--link",         "--auto-show-time", "--blend-level", "--greeting-speed",
    "--out",       "--contacts", "--output-folder", "--web-card"};
const QStringList kFlags = {"--include-music", "--include-voice", "--bold",   "--italic",      "--underline",
                            "--strikeout",     "--link-to-url",   "--manual-show", "--lock",   "--alpha-blend",
                            "--greeting-scrolling", "--web-cards"};

// Every option at most once; no positional arguments.
bool parse(const QStringList& args, QMap<QString, QString>& out) {
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (out.contains(a)) return false;
        if (kValueOptions.contains(a)) {
            if (i + 1 >= args.size()) return false;
            out.insert(a, args[++i]);
        } else if (kFlags.contains(a)) {
            out.insert(a, QString());
        } else {
            return false;
        }
    }
    return true;
}

bool parseInt(const QString& text, int32_t* v) {
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    if (ok) *v = n;
    return ok;
}

// Decimal or 0x hexadecimal, the whole 32 bits.
bool parseColor(const QString& text, uint32_t* v) {
    bool ok = false;
    const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const qulonglong n = hex ? text.mid(2).toULongLong(&ok, 16) : text.toULongLong(&ok, 10);
    if (!ok || n > 0xFFFFFFFFull || (hex && text.size() == 2)) return false;
    *v = uint32_t(n);
    return true;
}

// An input the card needs: a readable regular file.
bool inputMissing(const QString& path, const char* what) {
    if (IsRegularFile(path) && QFileInfo(path).isReadable()) return false;
    Fail(QStringLiteral("%1 '%2' cannot be read").arg(QLatin1String(what), path));
    return true;
}

int build(const QStringList& args) {
    QMap<QString, QString> o;
    if (!parse(args, o)) return ExitUsage;
    auto has = [&](const char* k) { return o.contains(QLatin1String(k)); };
    auto val = [&](const char* k) { return o.value(QLatin1String(k)); };

    for (const char* required : {"--stub", "--module", "--cover", "--background", "--face", "--font-size",
                                 "--font-color", "--link", "--auto-show-time", "--blend-level", "--greeting-speed"})
        if (!has(required)) return ExitUsage;
    if (has("--greeting") == has("--greeting-file")) return ExitUsage;
    const bool fromContacts = has("--contacts");
    if (fromContacts) {
        if (!has("--output-folder") || has("--out") || has("--name") || has("--nick") || has("--email") ||
            has("--web-card"))
            return ExitUsage;
    } else if ((!has("--out") && !has("--web-card")) || has("--output-folder") || has("--web-cards")) {
        return ExitUsage;
    }
    // A web card never takes the program card's place.
    if (has("--web-card") &&
        (val("--web-card").isEmpty() ||
         (has("--out") && QFileInfo(val("--web-card")).absoluteFilePath() == QFileInfo(val("--out")).absoluteFilePath())))
        return ExitUsage;
    const bool programCards = fromContacts || has("--out");
    if ((has("--include-music") && !has("--music")) || (has("--include-voice") && !has("--voice"))) return ExitUsage;

    // The card as the window's steps would have made it; the build reads it the same way.
    CardDraft draft;
    draft.PickCoverPicture(val("--cover"));
    draft.PickGreetingPicture(val("--background"));
    draft.SetMusicFile(val("--music"));
    draft.SetVoiceGreetingFile(val("--voice"));
    CardChoices choices;
    choices.IncludeMusic = has("--include-music");
    choices.IncludeAudio = has("--include-voice");
    choices.LinkToURL = has("--link-to-url");
    choices.LinkURL = val("--link");
    choices.ManualShow = has("--manual-show");
    choices.Lock = has("--lock");
    choices.AlphaBlend = has("--alpha-blend");
    choices.AutoShowTime = val("--auto-show-time");
    choices.BlendLevel = val("--blend-level");
    GreetingChoices greeting;
    CardFont& font = greeting.Font;
    font.faceName = val("--face");
    font.bold = has("--bold");
    font.italic = has("--italic");
    font.underline = has("--underline");
    font.strikeout = has("--strikeout");
    greeting.GreetingScrolling = has("--greeting-scrolling");
    greeting.GreetingSpeed = val("--greeting-speed");
    int32_t fontSize = 0;
    if (!parseInt(val("--font-size"), &fontSize) || !parseColor(val("--font-color"), &font.color)) return ExitUsage;
    font.size = fontSize;
    draft.SetChoices(choices);
    draft.SetGreeting(greeting);
    CardOptions numbers;
    if (ReadCardNumbers(draft.NumberTexts(), &numbers)) return ExitUsage;

    // The stub decides the system: a Windows program makes a Windows card, which decodes its
    // voice with Windows' own codec and so carries no module.
    const QString stub = val("--stub");
    const CardSystem system = programCards ? CardSystemOfStub(stub) : CardSystem::Windows;
    const bool needsModule = programCards && system == CardSystem::Linux;
    const QString module = needsModule ? val("--module") : QString();

    // Every input is looked at before anything is written, so a missing one leaves no card. A web
    // card alone needs neither the player nor the voice module.
    if ((programCards && inputMissing(stub, "stub")) || inputMissing(draft.CoverPictureFile(), "cover picture") ||
        inputMissing(draft.GreetingPictureFile(), "background picture") ||
        (choices.IncludeMusic && inputMissing(draft.MusicFile(), "music file")) ||
        (choices.IncludeAudio && inputMissing(draft.VoiceGreetingFile(), "voice greeting")) ||
        (needsModule && choices.IncludeAudio && QFileInfo(draft.VoiceGreetingFile()).size() > 0 &&
         inputMissing(module, "module")))
        return ExitFailure;

    QString greetingText;
    if (has("--greeting")) {
        // Lines end in CR LF in a card, as the editor's text is taken.
        greetingText = val("--greeting");
        greetingText.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        greetingText.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        greetingText.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    } else {
        const FileReadResult file = ReadWholeFile(val("--greeting-file"), MaxGreetingFileSize);
        if (!file.ok()) return Fail(QStringLiteral("greeting file '%1' cannot be read").arg(val("--greeting-file")));
        // The card takes the greeting's plain text, as the window takes it from the editor.
        QTextDocument doc;
        LoadRichOrPlain(file.bytes, &doc);
        greetingText = GreetingPlainText(doc);
    }
    draft.SetGreetingTextSource([greetingText] { return greetingText; });

    // The players are the ones named here, not those beside the program.
    CardBuildSettings s = draft.Snapshot({}, {});
    s.stubPath = stub;
    s.modulePath = module;
    ReadCardNumbers(draft.NumberTexts(), &s.options);

    QList<CardTarget> targets;
    if (fromContacts) {
        if (inputMissing(val("--contacts"), "contact file")) return ExitFailure;
        QString folder = val("--output-folder");
        if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
        for (const Contact& c : LoadContacts(val("--contacts"))) {
            if (!c.Use) continue;
            const QString path = CardFileName(folder, c.Name, system);
            const QString web = has("--web-cards") && !path.isEmpty() ? WebCardPathFor(path) : QString();
            CardTarget t{-1, c.Name, c.NickName, c.Email, path, web};
            // As the window's batch: a contact's old web card never outlives a build without one.
            t.removeStaleWebCard = true;
            targets.append(t);
        }
    } else {
        targets.append({-1, val("--name"), val("--nick"), val("--email"), val("--out"), val("--web-card")});
    }

    // Converted pictures live in the private temporary folder only while the cards are built.
    s.tempFolder = GetTempFolder();
    const PreparedPictures pictures = PreparePictures(s);
    auto removeConverted = [&] {
        if (pictures.cover != s.coverPictureFile) QFile::remove(pictures.cover);
        if (pictures.greeting != s.greetingPictureFile) QFile::remove(pictures.greeting);
    };
    if (!pictures.ok) {
        removeConverted();
        return Fail(pictures.error);
    }
    // Every card is tried: one that cannot be written is named and the batch goes on; the exit
    // status says that some card is missing.
    int rc = ExitOk;
    // A web card is written after its program card and heard of first; its line follows the card's.
    bool webWritten = false;
    const QString refused = RunCardBuild(
        s, pictures, targets, {},
        [&](int i, CardBuildResult r, const QString& why) {
            const CardTarget& t = targets[i];
            if (r == CardBuildResult::Written) {
                std::printf("%s\n", Printable(t.outputPath).toLocal8Bit().constData());
            } else if (r == CardBuildResult::Failed) {
                rc = Fail(Printable(fromContacts ? QStringLiteral("no card for '%1': %2").arg(t.name, why)
                                                 : QStringLiteral("card '%1' cannot be written: %2").arg(t.outputPath, why)));
            } else if (!why.isEmpty()) {
                rc = Fail(Printable(QStringLiteral("no card for '%1': %2").arg(t.name, why)));
            }
            if (webWritten) std::printf("%s\n", Printable(t.webCardPath).toLocal8Bit().constData());
            webWritten = false;
        },
        [&](int i, bool written, const QString& error) {
            webWritten = written;
            if (!written)
                rc = Fail(Printable(QStringLiteral("web card '%1' cannot be written: %2").arg(targets[i].webCardPath, error)));
        });
    std::fflush(stdout);
    removeConverted();
    if (!refused.isEmpty()) return Fail(refused);
    return rc;
}

}  // namespace

VELMORA_TOOL_COMMAND(
    build, "build",
    "--stub Card.dat --module MP.dat --cover C --background B [--music M.mid] [--include-music] [--voice V.mp3] "
    "[--include-voice] (--greeting TEXT | --greeting-file FILE) [--name N --nick K --email E] --face FACE "
    "--font-size N [--bold] [--italic] [--underline] [--strikeout] --font-color N --link URL [--link-to-url] "
    "[--manual-show] --auto-show-time N [--lock] [--alpha-blend] --blend-level N [--greeting-scrolling] "
    "--greeting-speed N (--out CARD [--web-card CARD.html] | --web-card CARD.html | --contacts Contact.ini "
    "--output-folder DIR/ [--web-cards])\n"
    "      (--web-cards: the web card of every contact beside its card, \"Card NAME.html\")\n"
    "      (--stub CardWindows.dat makes Windows cards, \"Card NAME.exe\", which need no module; --stub Card.dat\n"
    "       makes Linux cards, \"Card NAME\")",
    build);

}  // namespace velmora::tool
