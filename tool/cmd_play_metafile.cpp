// velmora-tool play-metafile LIMIT: the helper process behind the Windows metafile decoder, not
// a command for users (it is left out of the usage). Reads a metafile on standard input, plays it
// within LIMIT bytes of picture memory and writes the picture to standard output.

#include "Command.h"
#include "pictures/Metafile.h"

#include <cstdio>
#include <unistd.h>

namespace velmora::tool {
namespace {

int playMetafile(const QStringList& args) {
    if (args.size() != 1) return ExitUsage;
    bool ok = false;
    const qulonglong limit = args[0].toULongLong(&ok);
    if (!ok || limit == 0) return ExitUsage;
    SetPictureMemoryLimit(size_t(limit));
    const int rc = ServeMetafile(STDIN_FILENO, STDOUT_FILENO);
    // Straight out: the decoder waits for nothing but the picture, and exit handlers of the
    // libraries would only spend its time.
    std::fflush(nullptr);
    _exit(rc);
}

}  // namespace

VELMORA_TOOL_COMMAND(play_metafile, "play-metafile", nullptr, playMetafile);

}  // namespace velmora::tool
