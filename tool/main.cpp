#include "Command.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>

namespace velmora::tool {

std::vector<Command>& Commands() {
    static std::vector<Command> commands;
    return commands;
}

bool Register(const Command& c) {
    Commands().push_back(c);
    return true;
}

int Fail(const QString& message) {
    std::fprintf(stderr, "velmora-tool: %s\n", message.toLocal8Bit().constData());
    return ExitFailure;
}

QString Printable(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r') out += QLatin1String("\\r");
        else if (u == u'\n') out += QLatin1String("\\n");
        else if (u == u'\t') out += QLatin1String("\\t");
        else if (u < 0x20 || u == 0x7F) out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        // C1 controls (CSI among them) and the line and paragraph separators.
        else if ((u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else out += c;
    }
    return out;
}

}  // namespace velmora::tool

namespace {

void printUsage() {
    auto commands = velmora::tool::Commands();
    std::sort(commands.begin(), commands.end(),
              [](const auto& a, const auto& b) { return std::string_view(a.name) < std::string_view(b.name); });
    std::fprintf(stderr, "usage: velmora-tool SUBCOMMAND [ARGUMENTS]\n");
    for (const auto& c : commands)
        if (c.usage) std::fprintf(stderr, "  velmora-tool %s %s\n", c.name, c.usage);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        printUsage();
        return args.isEmpty() ? velmora::tool::ExitUsage : velmora::tool::ExitOk;
    }
    const QString name = args.takeFirst();
    for (const auto& c : velmora::tool::Commands()) {
        if (name == QLatin1String(c.name)) {
            const int rc = c.run(args);
            if (rc == velmora::tool::ExitUsage) printUsage();
            return rc;
        }
    }
    std::fprintf(stderr, "velmora-tool: unknown subcommand '%s'\n", name.toLocal8Bit().constData());
    printUsage();
    return velmora::tool::ExitUsage;
}
