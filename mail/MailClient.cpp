#include "MailClient.h"

#include <QProcess>
#include <QStandardPaths>

namespace velmora {

namespace {

const QString XdgEmail = QStringLiteral("xdg-email");

// An address as a plain addressee: no option, no URI, nothing that xdg-email would read as
// further mailto: fields.
bool isPlainAddressee(const QString& to) {
    if (to.isEmpty() || to.startsWith(QLatin1Char('-'))) return false;
    for (QChar c : to) {
        const ushort u = c.unicode();
        if (u <= 0x20 || u == 0x7F || QStringView(u":?&%,;<>\"'\\").contains(c)) return false;
    }
    return to.contains(QLatin1Char('@'));
}

}  // namespace

QString MailPairValue(const QStringList& pairs, const QString& name) {
    for (const QString& line : pairs) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        if (QStringView(line).left(eq).compare(name, Qt::CaseInsensitive) == 0) return line.mid(eq + 1);
    }
    return {};
}

QStringList MailClientArguments(const QStringList& pairs) {
    QStringList args{QStringLiteral("--utf8")};
    const QString subject = MailPairValue(pairs, QStringLiteral("subject"));
    if (!subject.isEmpty()) args << QStringLiteral("--subject") << subject;
    const QString body = MailPairValue(pairs, QStringLiteral("body"));
    if (!body.isEmpty()) args << QStringLiteral("--body") << body;
    for (int i = 0;; ++i) {
        const QString path = MailPairValue(pairs, QStringLiteral("attachment%1").arg(i));
        if (path.isEmpty()) break;
        args << QStringLiteral("--attach") << path;
    }
    const QString to = MailPairValue(pairs, QStringLiteral("to")).trimmed();
    if (isPlainAddressee(to)) args << to;
    return args;
}

uint32_t MailClientSend(quintptr, const QStringList& pairs) {
    const QString program = QStandardPaths::findExecutable(XdgEmail);
    if (program.isEmpty()) return MailClientUnavailable;
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, MailClientArguments(pairs));
    if (!p.waitForStarted() || !p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit)
        return MailClientUnavailable;
    return uint32_t(p.exitCode());
}

void MailClientSendAsync(quintptr, const QStringList& pairs, QObject* context, std::function<void(uint32_t)> done) {
    const QString program = QStandardPaths::findExecutable(XdgEmail);
    if (program.isEmpty()) {
        QMetaObject::invokeMethod(context, [done] { done(MailClientUnavailable); }, Qt::QueuedConnection);
        return;
    }
    auto* p = new QProcess(context);
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    auto finish = [p, done](uint32_t result) {
        p->disconnect();
        p->deleteLater();
        done(result);
    };
    QObject::connect(p, &QProcess::finished, context, [p, finish](int code, QProcess::ExitStatus status) {
        finish(status == QProcess::NormalExit ? uint32_t(code) : MailClientUnavailable);
    });
    QObject::connect(p, &QProcess::errorOccurred, context, [finish](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) finish(MailClientUnavailable);
    });
    p->start(program, MailClientArguments(pairs));
}

}  // namespace velmora
