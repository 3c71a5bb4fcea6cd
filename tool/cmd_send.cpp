// velmora-tool send: mails each contact their card through the SMTP server, with the same
// worker and rules as step 7, and no window.

#include "Command.h"

#include "card/BuildCard.h"
#include "core/FileRead.h"
#include "core/Ini.h"
#include "core/Settings.h"
#include "mail/Contacts.h"
#include "core/Placeholders.h"
#include "mail/SavedTexts.h"
#include "mail/SendMail.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <cstdio>
#include <optional>

namespace velmora::tool {
namespace {

constexpr qint64 MaxTextFile = 8 * 1024 * 1024;

int usage(const QString& message) {
    std::fprintf(stderr, "velmora-tool send: %s\n", message.toLocal8Bit().constData());
    return ExitUsage;
}

void printLine(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

// The first line of a file, or of standard input for "-".
std::optional<QString> readPassword(const QString& path) {
    QByteArray bytes;
    if (path == QLatin1String("-")) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) return std::nullopt;
        bytes = in.readLine(64 * 1024);
    } else {
        FileReadResult r = ReadWholeFile(path, 64 * 1024);
        if (!r.ok()) return std::nullopt;
        bytes = r.bytes;
    }
    const qsizetype end = bytes.indexOf('\n');
    QByteArray line = end < 0 ? bytes : bytes.left(end);
    if (line.endsWith('\r')) line.chop(1);
    return DecodeSystemText(line);
}

// A contact as the tool's lines name it; names and addresses come from files, so nothing in them
// may reach the terminal as a control character.
QString who(const Contact& c) { return Printable(c.Name + QStringLiteral(" <") + c.Email + QLatin1Char('>')); }

int send(const QStringList& args) {
    static const QStringList single{"--server", "--port", "--user", "--password-file", "--from", "--subject",
                                    "--body-file", "--card-folder", "--settings", "--contacts", "--attach-cards"};
    QMap<QString, QString> opt;
    QStringList attachments;
    QList<Contact> contacts;
    bool ticked = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--ticked")) {
            ticked = true;
            continue;
        }
        if (!single.contains(a) && a != QLatin1String("--attach") && a != QLatin1String("--contact"))
            return usage(QStringLiteral("unknown argument %1").arg(a));
        if (i + 1 >= args.size()) return usage(QStringLiteral("%1 needs a value").arg(a));
        const QString value = args[++i];
        if (a == QLatin1String("--attach")) {
            attachments << value;
        } else if (a == QLatin1String("--contact")) {
            const QStringList parts = value.split(QLatin1Char('|'));
            if (parts.size() != 3 || parts[0].trimmed().isEmpty() || parts[2].trimmed().isEmpty())
                return usage(QStringLiteral("--contact takes \"Name|Nick name|Email\""));
            contacts << Contact{true, parts[0], parts[1], parts[2], {}, {}};
        } else {
            if (opt.contains(a)) return usage(QStringLiteral("%1 is given twice").arg(a));
            opt.insert(a, value);
        }
    }

    // A settings file stands for the server options that are not given.
    std::optional<QString> password;
    bool allowPlainLogin = false;
    if (opt.contains("--settings")) {
        if (!IsRegularFile(opt["--settings"])) return usage(QStringLiteral("cannot read %1").arg(opt["--settings"]));
        const SettingsValues s = LoadSettingsFile(opt["--settings"]);
        const std::pair<const char*, QString> fromSettings[] = {{"--server", s.SmtpServer}, {"--port", s.SmtpPort},
                                                                 {"--user", s.SenderAccount}, {"--from", s.SenderAddress}};
        for (const auto& [name, value] : fromSettings)
            if (!opt.contains(name) && !value.trimmed().isEmpty()) opt.insert(name, value);
        if (!opt.contains("--password-file") && !s.SenderPassword.isEmpty()) password = s.SenderPassword;
        allowPlainLogin = s.AllowPlainLogin;
    }
    for (const char* required : {"--server", "--port", "--user", "--from", "--subject", "--body-file", "--card-folder"})
        if (!opt.contains(required)) return usage(QStringLiteral("%1 is missing").arg(required));
    if (!opt.contains("--password-file") && !password) return usage(QStringLiteral("--password-file is missing"));
    bool portOk = false;
    const int port = opt["--port"].trimmed().toInt(&portOk, 10);
    if (!portOk || port < 1 || port > 65535) return usage(QStringLiteral("%1 is not a port").arg(opt["--port"]));
    if (ticked && !opt.contains("--contacts")) return usage(QStringLiteral("--ticked needs --contacts"));
    const QMap<QString, CardAttachment> attachChoices{
        {QStringLiteral("program"), CardAttachment::Program},
        {QStringLiteral("web"), CardAttachment::Web},
        {QStringLiteral("both"), CardAttachment::Both}};
    const QString attachCards = opt.value(QStringLiteral("--attach-cards"), QStringLiteral("program"));
    if (!attachChoices.contains(attachCards))
        return usage(QStringLiteral("--attach-cards takes program, web or both, not %1").arg(attachCards));
    const CardAttachment cards = attachChoices.value(attachCards);

    if (opt.contains("--password-file")) {
        password = readPassword(opt["--password-file"]);
        if (!password) return usage(QStringLiteral("cannot read the password file %1").arg(opt["--password-file"]));
    }
    const FileReadResult body = ReadWholeFile(opt["--body-file"], MaxTextFile);
    if (!body.ok()) return usage(QStringLiteral("cannot read %1").arg(opt["--body-file"]));
    QList<Contact> all;
    if (opt.contains("--contacts")) {
        if (!IsRegularFile(opt["--contacts"])) return usage(QStringLiteral("cannot read %1").arg(opt["--contacts"]));
        for (const Contact& c : LoadContacts(opt["--contacts"]))
            if (!ticked || c.Use) all << c;
    }
    all << contacts;

    // As step 7 makes them: placeholders replaced, the cards chosen first as far as they exist
    // (the program card, then the web card), then the shared files.
    const QString bodyText = JoinTextLines(SplitTextLines(DecodeSystemText(body.bytes)));
    auto mails = std::make_shared<TMailList>();
    for (int i = 0; i < all.size(); ++i) {
        const Contact& c = all[i];
        TMailInfo m;
        m.To = c.Email;
        m.ContactIndex = i;
        m.Subject = ReplacePlaceholders(opt["--subject"], c.Name, c.NickName, c.Email);
        m.Body = ReplacePlaceholders(bodyText, c.Name, c.NickName, c.Email);
        const MailCards files = MailCardsFor(opt["--card-folder"], c.Name, cards);
        m.Attachments << files.attachments;
        m.ProgramCard = files.programCard;
        m.WebCard = files.webCard;
        m.Attachments << attachments;
        mails->append(m);
    }

    const MailRunSettings settings =
        MailRunSettingsFrom(opt["--server"], opt["--port"], opt["--user"], *password, opt["--from"], allowPlainLogin);
    // The checks of step 7, before anything connects: an empty user name or password would
    // otherwise be sent to the server, and a blank sender found only after logging in.
    if (const QString problem = MailSettingsProblem(settings, opt["--port"]); !problem.isEmpty()) return Fail(problem);
    MailNotice end;
    MailRun run(settings, mails, [&](const MailNotice& n) {
        if (n.message == WM_MAILRUNDONE || n.message == WM_MAILRUNFAILED) end = n;
    });
    run.MailAccepted = [&](int i) {
        printLine(((*mails)[i].WebCardOnly ? QStringLiteral("sent with the web card alone: ") : QStringLiteral("sent: ")) + who(all[i]));
    };
    run.Execute();
    if (end.message == WM_MAILRUNDONE) return ExitOk;
    if (!all.isEmpty() && end.wParam >= 0 && end.wParam < all.size()) printLine(QStringLiteral("failed: ") + who(all[int(end.wParam)]));
    QString reason = end.detail;
    if (end.failure == SmtpFailure::PlainLogin)
        reason += QStringLiteral("; the password is not sent unencrypted to another machine unless AllowPlainLogin=1 is set "
                                 "in the settings file given with --settings");
    return Fail(QStringLiteral("sending failed: ") + Printable(reason));
}

}  // namespace

VELMORA_TOOL_COMMAND(send, "send",
                     "--server HOST --port N --user U --password-file FILE --from ADDR --subject S --body-file FILE "
                     "--card-folder DIR/ [--attach-cards program|web|both] [--attach FILE]... "
                     "[--contact \"Name|Nick name|Email\"]...\n"
                     "      (--settings Velmora.ini --contacts Contact.ini --ticked may stand for the server options and "
                     "the contacts; the password file's first line is the password, - reads standard input)",
                     send);

}  // namespace velmora::tool
