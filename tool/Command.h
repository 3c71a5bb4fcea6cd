#pragma once
// velmora-tool's subcommands register themselves here, one file each.

#include <QStringList>
#include <vector>

namespace velmora::tool {

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;  // the work failed; a one-line error went to stderr
constexpr int ExitUsage = 2;    // bad arguments; the usage is printed

struct Command {
    const char* name;
    const char* usage;  // arguments after the name; nullptr for an internal command left out of the usage
    int (*run)(const QStringList& args);
};

std::vector<Command>& Commands();
bool Register(const Command& c);

// Prints "velmora-tool: MESSAGE" on stderr and returns ExitFailure.
int Fail(const QString& message);

// Text from files or other people (a contact's name, an address) as it may reach a terminal:
// every control character written as an escape ("\r", "\n", "\t", "\x1b", "\u0085"), so that
// it can neither move the cursor nor send the terminal commands.
QString Printable(const QString& text);

}  // namespace velmora::tool

#define VELMORA_TOOL_COMMAND(ident, name, usage, fn) \
    static const bool velmora_tool_registered_##ident = ::velmora::tool::Register({name, usage, fn})
