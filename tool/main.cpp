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
