// velmora-bench-mail: the mail run's cost on a loopback server.
//   build DIR COUNT FILE   writes COUNT messages carrying FILE, as the run builds them, to DIR
//   send PORT COUNT FILE   one run of COUNT mails carrying FILE over one connection (plain
//                          login: the server is on this machine); prints the seconds taken

#include "mail/MimeMessage.h"
#include "mail/SendMail.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

using namespace velmora;

namespace {

TMailInfo mail(int i, const QString& file) {
    return {QStringLiteral("friend%1@example.com").arg(i), QStringLiteral("Card for friend %1").arg(i),
            QStringLiteral("Dear friend %1,\r\nyour card is attached.\r\n").arg(i), {file}, i};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() != 5) {
        std::fprintf(stderr, "usage: velmora-bench-mail build DIR COUNT FILE | send PORT COUNT FILE\n");
        return 2;
    }
    const int count = a[3].toInt();
    const QString from = QStringLiteral("me@velmora.test");
    if (a[1] == QLatin1String("build")) {
        for (int i = 0; i < count; ++i) {
            const TMailInfo m = mail(i, a[4]);
            QByteArray bytes;
            QString error;
            if (!BuildMimeMessage({from, {m.To}, m.Subject, m.Body, m.Attachments}, NewMimeMessageStamp(from), &bytes, &error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            QFile f(QStringLiteral("%1/%2.eml").arg(a[2]).arg(i, 3, 10, QLatin1Char('0')));
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return 1;
        }
        return 0;
    }
    auto list = std::make_shared<TMailList>();
    for (int i = 0; i < count; ++i) list->append(mail(i, a[4]));
    MailRunSettings s;
    s.account.server = QStringLiteral("127.0.0.1");
    s.account.port = a[2].toInt();
    s.account.user = QStringLiteral("sender");
    s.account.password = QStringLiteral("secret");
    s.from = from;
    MailNotice end;
    MailRun run(s, list, [&](const MailNotice& n) {
        if (n.message == WM_MAILRUNDONE || n.message == WM_MAILRUNFAILED) end = n;
    });
    QElapsedTimer t;
    t.start();
    run.Execute();
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    if (end.message != WM_MAILRUNDONE) {
        std::fprintf(stderr, "run failed: %s\n", qPrintable(end.detail));
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}
