// make_test_card OUT.exe --stub Card.dat --module MP.dat --cover C --background B [options]
// Builds a card through the maker's own writer, for the player's end-to-end tests, the
// screenshots and the start-up benchmark.
//   --music F  --voice F  --line TEXT (repeatable)  --face NAME  --size PT  --bold --italic
//   --underline --strikeout  --color 0xBBGGRR  --link URL  --linkto  --auto SECONDS (else by
//   click)  --lock  --alpha LEVEL  --scroll SPEED

#include "card/CardFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_test_card OUT --stub F --module F --cover F --background F [options]\n");
        return 2;
    }
    velmora::CardInputs in;
    in.outputPath = QString::fromLocal8Bit(argv[1]);
    in.font = {"DejaVu Sans", 14, false, false, false, false, 0xFF000008u};
    in.options = {true, 5, false, false, false, 255, false, 5};
    for (int i = 2; i < argc; ++i) {
        const char* a = argv[i];
        auto value = [&]() -> QString {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a);
                std::exit(2);
            }
            return QString::fromLocal8Bit(argv[++i]);
        };
        if (!std::strcmp(a, "--stub")) in.stubPath = value();
        else if (!std::strcmp(a, "--module")) in.modulePath = value();
        else if (!std::strcmp(a, "--cover")) in.coverPath = value();
        else if (!std::strcmp(a, "--background")) in.backgroundPath = value();
        else if (!std::strcmp(a, "--music")) { in.musicPath = value(); in.includeMusic = true; }
        else if (!std::strcmp(a, "--voice")) { in.voicePath = value(); in.includeVoice = true; }
        else if (!std::strcmp(a, "--line")) in.greetingLines << value();
        else if (!std::strcmp(a, "--face")) in.font.faceName = value();
        else if (!std::strcmp(a, "--size")) in.font.size = value().toInt();
        else if (!std::strcmp(a, "--bold")) in.font.bold = true;
        else if (!std::strcmp(a, "--italic")) in.font.italic = true;
        else if (!std::strcmp(a, "--underline")) in.font.underline = true;
        else if (!std::strcmp(a, "--strikeout")) in.font.strikeout = true;
        else if (!std::strcmp(a, "--color")) in.font.color = value().toUInt(nullptr, 0);
        else if (!std::strcmp(a, "--link")) in.linkText = value();
        else if (!std::strcmp(a, "--linkto")) in.options.LinkToURL = true;
        else if (!std::strcmp(a, "--auto")) { in.options.ManualShow = false; in.options.AutoShowTime = value().toInt(); }
        else if (!std::strcmp(a, "--lock")) in.options.Lock = true;
        else if (!std::strcmp(a, "--alpha")) { in.options.AlphaBlend = true; in.options.BlendLevel = value().toInt(); }
        else if (!std::strcmp(a, "--scroll")) { in.options.GreetingScrolling = true; in.options.GreetingSpeed = value().toInt(); }
        else {
            std::fprintf(stderr, "unknown option %s\n", a);
            return 2;
        }
    }
    if (in.greetingLines.isEmpty()) in.greetingLines << QString();
    in.coverPath = in.coverPath.isEmpty() ? QString() : in.coverPath;
    if (!velmora::WriteCardFile(in)) {
        std::fprintf(stderr, "make_test_card: no card written (an input is missing)\n");
        return 1;
    }
    return 0;
}
