#pragma once
// Shared by the player's tests: real picture files, cards built by the maker's writer around
// the built "Card.dat" and "MP.dat", and running a program with its output captured.

#include <cstdint>
#include <spawn.h>
#include <string>
#include <vector>

// As Xlib declares it, so that the tests that do not look at a display stay clear of its macros.
typedef struct _XDisplay Display;

namespace playertest {

using Bytes = std::vector<unsigned char>;

std::string BinDir();     // where Card.dat and MP.dat are built
std::string SourceDir();  // the source tree (tunes, MP3 samples)
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);

// A w x h JPEG: a diagonal gradient from one colour to another.
Bytes MakeJpeg(int w, int h, uint32_t fromRgb, uint32_t toRgb);
// An animated GIF of two frames of 100 ms, the second drawn with a transparent hole over the
// first, that runs through loops times (0: for ever).
Bytes MakeAnimatedGif(int w, int h, int loops = 0);

// A private temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

struct CardRecipe {
    std::string cover, background, music, voice;  // paths; empty music/voice: not included
    std::vector<std::string> lines{"Dear Ann,", "Happy birthday!"};
    std::string link = "https://example.org/";
    bool manualShow = true;
    int autoShowTime = 5;
    bool lock = false, linkToUrl = false, alphaBlend = false, scrolling = false;
    int blendLevel = 230, speed = 6, fontSize = 14;
    bool bold = false, italic = false, underline = false, strikeout = false;
    uint32_t color = 0xFF000008u;
    std::string stub = BinDir() + "/Card.dat", module = BinDir() + "/MP.dat";
};
// Writes a card with the maker's WriteCardFile; false when the writer refused.
bool BuildCard(const CardRecipe& recipe, const std::string& out);

// The option sets every player's test mode meets: how each changes a card, and the options line
// the player reads back from it.
struct OptionSet {
    const char* name;
    void (*apply)(CardRecipe&);
    const char* expected;
};
extern const OptionSet OptionSets[3];

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string output;
};
// Starts argv with this process's environment plus env; the process id, or -1.
pid_t StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                   const posix_spawn_file_actions_t* actions = nullptr);
// Runs argv with extra environment entries, capturing standard output; killed after timeoutSec.
RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, int timeoutSec = 60);

// ---- on the test display (the tests that use these link X11) ----------------------------------

// The top-level window with this title, searched among the root's children (0: none). Only
// once it is mapped: its pixels cannot be read before, and a busy machine lets a test look
// between the card's creating its window and mapping it.
unsigned long findWindow(Display* dpy, const std::string& title);
// The 0xRRGGBB pixel at x, y of window (0xFFFFFFFF where it cannot be read).
uint32_t pixelAt(Display* dpy, unsigned long window, int x, int y);
// Whether two colours are within 12 in each channel.
bool near(uint32_t a, uint32_t b);

}  // namespace playertest
