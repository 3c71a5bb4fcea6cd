// The Windows card player ("CardWindows.dat"): what it links, and cards built around it by the
// maker's writer, run under Wine (a fresh prefix for the run) on the test X server and
// PulseAudio null sink of scripts/with-services. Wine is the test bed, not the target: these
// tests look at what a Windows user would see and hear.
// Without Wine or a display they are skipped, except under ./test (VELMORA_REQUIRE_TOOLS) and
// in CI, where a missing tool is a failure.

#include "PlayerFixtures.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
// After gtest: Xlib's macros (None, Bool) clash with its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace playertest;
using namespace std::chrono_literals;

namespace {

bool required() {
    const char* ci = std::getenv("CI");
    const char* req = std::getenv("VELMORA_REQUIRE_TOOLS");
    return (ci && *ci && std::string(ci) != "false") || (req && *req);
}

std::string which(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return dir + "/" + tool;
    return {};
}

#define NEED(cond, why)                                    \
    do {                                                   \
        if (!(cond)) {                                     \
            if (required()) FAIL() << why << " (./test and CI install and start it)"; \
            GTEST_SKIP() << why;                           \
        }                                                  \
    } while (0)

std::string stub() { return BinDir() + "/CardWindows.dat"; }

// A program running in the background with its standard output and error in one pipe.
struct Running {
    pid_t pid = -1;
    int fd = -1;
    std::string output;
    int status = -1;

    // Collects output until the program ends (killed after timeout); the exit status.
    int finish(std::chrono::seconds timeout = 60s) {
        // Wine's own background processes may hold the pipe open past the program's end: read
        // until the program has ended and its output has been drained, not until end of file.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char buf[4096];
        int st = 0;
        bool ended = false;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, ended ? 0 : 50) > 0) {
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) break;
                output.append(buf, size_t(n));
                continue;
            }
            if (ended) break;
            ended = waitpid(pid, &st, WNOHANG) == pid;
            if (!ended && std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
                ended = true;
            }
        }
        close(fd);
        if (!ended) waitpid(pid, &st, 0);
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status;
    }
};

class WinePlayer : public ::testing::Test {
public:
    static void Prepare() {
        if (dir) return;
        dir = new TempDir;
        wine = which("wine");
        display = std::getenv("VELMORA_TEST_DISPLAY") ? std::getenv("VELMORA_TEST_DISPLAY") : "";
        WriteFile(dir->path("cover.jpg"), MakeJpeg(640, 480, 0x2050C0, 0x2050C0));
        WriteFile(dir->path("back.jpg"), MakeJpeg(640, 480, 0xC03020, 0xC03020));
        WriteFile(dir->path("cover.gif"), MakeAnimatedGif(64, 48));
        WriteFile(dir->path("no-module"), {});
        if (wine.empty() || which("wineboot").empty() || which("wineserver").empty()) return;
        const std::string prefix = dir->path("prefix");
        std::filesystem::create_directory(prefix);
        env = {"WINEPREFIX=" + prefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=",
               "DISPLAY=" + display, "XDG_RUNTIME_DIR=" + dir->dir()};
        const RunResult boot = RunProgram({which("wineboot"), "-i"}, env, 180);
        prefixReady = boot.status == 0;
        // The server stays up between the cards (it would end 3 s after each one).
        if (prefixReady) server = StartProgram({which("wineserver"), "-f", "-p"}, env);
        // Wine's services start with the first program; started here, they hold no test's output.
        if (prefixReady) {
            posix_spawn_file_actions_t quiet;
            posix_spawn_file_actions_init(&quiet);
            posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
            const pid_t warm = StartProgram({wine, "cmd", "/c", "exit"}, env, &quiet);
            posix_spawn_file_actions_destroy(&quiet);
            if (warm > 0) waitpid(warm, nullptr, 0);
        }
    }
    static void Finish() {
        if (prefixReady) RunProgram({which("wineserver"), "-k"}, env, 30);
        if (server > 0) waitpid(server, nullptr, 0);
        delete dir;
        dir = nullptr;
    }

protected:
    static void SetUpTestSuite() { Prepare(); }

    static CardRecipe recipe() {
        CardRecipe s;
        s.cover = dir->path("cover.jpg");
        s.background = dir->path("back.jpg");
        s.stub = stub();
        s.module = dir->path("no-module");  // the Windows player carries no voice module
        return s;
    }
    static std::string tune() { return SourceDir() + "/assets/Music/Little Celebration.mid"; }

    // Starts the card under Wine, its output captured.
    static Running start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
        Running r;
        int fds[2];
        if (pipe(fds) != 0) return r;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        std::vector<std::string> argv{wine};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> e = env;
        e.insert(e.end(), extraEnv.begin(), extraEnv.end());
        r.pid = StartProgram(argv, e, &fa);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        r.fd = fds[0];
        return r;
    }
    static RunResult check(const std::vector<std::string>& args) {
        Running r = start(args);
        r.finish(120s);
        // The test mode always prints its verdict, so an exit with no word at all is Wine failing
        // to start the program: seen once under a full parallel test run, right after the prefix
        // was made. That is the test bed, not the card; the run is tried once more, and said so.
        if (r.status == 1 && r.output.empty()) {
            std::fprintf(stderr, "Wine started nothing (status 1, no output); running the check again\n");
            r = start(args);
            r.finish(120s);
        }
        return RunResult{r.status, r.output};
    }

    static TempDir* dir;
    static std::string wine, display;
    static std::vector<std::string> env;
    static bool prefixReady;
    static pid_t server;
};
TempDir* WinePlayer::dir = nullptr;
pid_t WinePlayer::server = -1;
std::string WinePlayer::wine, WinePlayer::display;
std::vector<std::string> WinePlayer::env;
bool WinePlayer::prefixReady = false;

struct WineEnvironment : ::testing::Environment {
    void TearDown() override { WinePlayer::Finish(); }
};
const auto* const wineEnvironment = ::testing::AddGlobalTestEnvironment(new WineEnvironment);

#define NEED_WINE() NEED(!wine.empty() && prefixReady, "Wine is not installed or its prefix could not be made")
#define NEED_DISPLAY() NEED(!display.empty(), "no test display (run under scripts/with-services)")

// ---- what it links ------------------------------------------------------------------------

TEST(WindowsPlayerFile, LinksOnlyWindowsOwnLibrariesAndStaysSmall) {
    const std::string objdump = which("x86_64-w64-mingw32-objdump");
    NEED(!objdump.empty(), "the MinGW-w64 binutils are not installed");
    const RunResult r = RunProgram({objdump, "-p", stub()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("pei-x86-64"), std::string::npos) << "not a 64-bit Windows program";
    EXPECT_NE(r.output.find("(Windows GUI)"), std::string::npos) << "not a GUI program: a console would open with it";
    // The system's own libraries, present on every Windows 10 and 11.
    const std::vector<std::string> system = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll",
                                             "winmm.dll",    "msacm32.dll", "msvcrt.dll", "advapi32.dll"};
    std::istringstream lines(r.output);
    std::string line;
    int dlls = 0;
    while (std::getline(lines, line)) {
        const size_t at = line.find("DLL Name: ");
        if (at == std::string::npos) continue;
        std::string name = line.substr(at + 10);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        ++dlls;
        EXPECT_NE(std::find(system.begin(), system.end(), name), system.end()) << "needs " << name;
    }
    EXPECT_GT(dlls, 3);
    EXPECT_LT(std::filesystem::file_size(stub()), 3u << 20);
}

// ---- test mode ----------------------------------------------------------------------------

TEST_F(WinePlayer, EveryOptionGroupPassesTheTestMode) {
    NEED_WINE();
    WriteFile(dir->path("empty.mp3"), {});
    // Every option set meets music and voice in a different way, so that the six cards cover
    // every mix of (no) music with no, an empty and a real voice greeting.
    const struct {
        const OptionSet& set;
        bool music;
        int voice;  // 0 none, 1 empty, 2 real
        bool gif;
    } cases[] = {
        {OptionSets[0], false, 0, false}, {OptionSets[0], true, 2, true},  {OptionSets[1], true, 0, false},
        {OptionSets[1], false, 1, true},  {OptionSets[2], false, 2, false}, {OptionSets[2], true, 1, true},
    };
    const std::string mp3 = SourceDir() + "/fuzz/seeds/sound_mp3/stereo44k_id3.mp3";
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.set.name) + (c.music ? ", music" : ", no music") + ", voice " + std::to_string(c.voice));
        CardRecipe s = recipe();
        c.set.apply(s);
        if (c.music) s.music = tune();
        if (c.voice == 1) s.voice = dir->path("empty.mp3");
        if (c.voice == 2) s.voice = mp3;
        if (c.gif) s.cover = dir->path("cover.gif");
        const std::string card = dir->path("Card " + std::to_string(++n) + ".exe");
        ASSERT_TRUE(BuildCard(s, card));
        const RunResult r = check({card, "--check"});
        EXPECT_EQ(r.status, 0) << r.output;
        for (const char* want : {c.set.expected, c.music ? "music: MIDI format 1, 5 tracks" : "music: none",
                                 c.voice == 2 ? "voice: MP3 0." : "voice: none",
                                 c.gif ? "cover: GIF 64x48, 2 frames" : "cover: JPEG 640x480", "result: ok"})
            EXPECT_NE(r.output.find(want), std::string::npos) << want << " in\n" << r.output;
    }
}

TEST_F(WinePlayer, DamageGivesTheSameStatusesAsTheLinuxPlayer) {
    NEED_WINE();
    CardRecipe s = recipe();
    s.voice = SourceDir() + "/fuzz/seeds/sound_mp3/stereo44k_id3.mp3";
    const std::string good = dir->path("Card Good.exe");
    ASSERT_TRUE(BuildCard(s, good));
    const Bytes bytes = ReadFile(good);
    const size_t stubSize = ReadFile(stub()).size();
    const Bytes voice = ReadFile(s.voice);
    const size_t voiceAt = size_t(std::search(bytes.begin(), bytes.end(), voice.begin(), voice.end()) - bytes.begin());
    ASSERT_LT(voiceAt, bytes.size());
    const struct {
        const char* what;
        std::function<void(Bytes&)> spoil;
        int status;
        const char* says;
    } cases[] = {
        {"cut short", [](Bytes& b) { b.pop_back(); }, 1, "not a card"},
        {"stub size past the trailer", [](Bytes& b) { b[b.size() - 1] = 0x7F; }, 2, "malformed card"},
        {"cover that is no picture", [&](Bytes& b) { std::memset(&b[stubSize + 9], 'x', 64); }, 3, "cover: FAILED"},
        {"voice that is no MP3", [&](Bytes& b) { std::memset(&b[voiceAt], 0, voice.size()); }, 4, "plays without voice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = bytes;
        c.spoil(bad);
        WriteFile(dir->path("bad.card"), bad);
        const RunResult r = check({good, "--check", dir->path("bad.card")});
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    // The player on its own is no card and says so.
    const RunResult plain = check({stub(), "--check"});
    EXPECT_EQ(plain.status, 1) << plain.output;
    EXPECT_NE(plain.output.find("not a card"), std::string::npos) << plain.output;
}

// ---- on the screen ------------------------------------------------------------------------

template <class F>
bool waitFor(F done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class WineScreen : public WinePlayer {
protected:
    void SetUp() override {
        if (!display.empty()) dpy = XOpenDisplay(display.c_str());
    }
    void TearDown() override {
        if (dpy) XCloseDisplay(dpy);
    }
    // Clicks at a point of a window, as a user's mouse does.
    void click(Window w, int x, int y) {
        RunProgram({which("xdotool"), "mousemove", "--window", std::to_string(w), std::to_string(x), std::to_string(y),
                    "click", "1"},
                   {"DISPLAY=" + display}, 10);
    }
    // Presses a key in a window: focused first, as a click would (no window manager does it here).
    void key(Window w, const char* name) {
        RunProgram({which("xdotool"), "windowfocus", std::to_string(w)}, {"DISPLAY=" + display}, 10);
        RunProgram({which("xdotool"), "key", name}, {"DISPLAY=" + display}, 10);
    }
    Display* dpy = nullptr;
};

#define NEED_SCREEN()                                                               \
    NEED_WINE();                                                                    \
    NEED_DISPLAY();                                                                 \
    NEED(!which("xdotool").empty(), "xdotool is not installed");                    \
    ASSERT_NE(dpy, nullptr)

TEST_F(WineScreen, TitledCoverThenGreetingOnAClickAndOnlyWebLinksOpen) {
    NEED_SCREEN();
    // A stand-in for the desktop's opener that Wine's shell hands web addresses to.
    const std::string bin = dir->path("opener"), opened = dir->path("opened.txt");
    std::filesystem::create_directory(bin);
    WriteFile(bin + "/xdg-open", {});
    {
        const std::string script = "#!/bin/sh\necho \"$@\" >> '" + opened + "'\n";
        WriteFile(bin + "/xdg-open", Bytes(script.begin(), script.end()));
        std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    }
    const std::vector<std::string> path = {"PATH=" + bin + ":" + std::string(std::getenv("PATH"))};
    const struct {
        const char* name;
        const char* link;
        bool opens;
    } links[] = {{"Card Script", "javascript:alert(1)", false}, {"Card Web", "https://example.org/card", true}};
    for (const auto& l : links) {
        SCOPED_TRACE(l.link);
        std::filesystem::remove(opened);
        CardRecipe s = recipe();
        s.link = l.link;
        s.linkToUrl = true;
        const std::string card = dir->path(std::string(l.name) + ".exe");
        ASSERT_TRUE(BuildCard(s, card));
        Running r = start({card}, path);
        Window w = 0;
        ASSERT_TRUE(waitFor([&] { return (w = findWindow(dpy, l.name)) != 0; }, 20s)) << "no window titled " << l.name;
        XWindowAttributes a;
        XGetWindowAttributes(dpy, w, &a);
        EXPECT_TRUE(waitFor([&] { return near(pixelAt(dpy, w, a.width / 2, a.height / 2), 0x2050C0); }, 10s))
            << "the cover is not painted: " << std::hex << pixelAt(dpy, w, a.width / 2, a.height / 2);
        // Still the cover a while later: the greeting waits for the click.
        std::this_thread::sleep_for(600ms);
        EXPECT_TRUE(near(pixelAt(dpy, w, 3, 3), 0x2050C0));
        click(w, a.width / 2, a.height / 2);
        EXPECT_TRUE(waitFor([&] { return near(pixelAt(dpy, w, 3, 3), 0xC03020); }, 10s)) << "no greeting after the click";
        EXPECT_FALSE(near(pixelAt(dpy, w, a.width / 4, a.height / 3), 0xC03020)) << "no message box over the background";
        // The link's label sits at the bottom, in the middle.
        int linkY = -1;
        for (int y = a.height - 1; y > a.height * 3 / 4 && linkY < 0; --y)
            if (!near(pixelAt(dpy, w, a.width / 2, y), 0xC03020)) linkY = y - 4;
        ASSERT_GT(linkY, 0) << "no link label";
        click(w, a.width / 2, linkY);
        const bool didOpen = waitFor([&] { return std::filesystem::exists(opened); }, l.opens ? 15s : 3s);
        EXPECT_EQ(didOpen, l.opens);
        if (didOpen) EXPECT_NE(ReadFile(opened).size(), 0u);
        key(w, "Escape");
        EXPECT_EQ(r.finish(20s), 0) << r.output;
    }
}

TEST_F(WineScreen, GreetingFollowsTheCoverAfterItsTimeWithTheTuneAndVoiceInTheSink) {
    NEED_SCREEN();
    NEED(std::getenv("PULSE_SERVER") && !which("parecord").empty() && !which("sox").empty() && !which("lame").empty(),
         "no test PulseAudio daemon, parecord, sox or lame");
    // A voice greeting long enough to hear: two seconds of a tone, as an MP3.
    const std::string wav = dir->path("voice.wav"), mp3 = dir->path("voice.mp3");
    ASSERT_EQ(RunProgram({which("sox"), "-n", "-r", "44100", "-c", "1", wav, "synth", "3", "sine", "330"}).status, 0);
    ASSERT_EQ(RunProgram({which("lame"), "--quiet", wav, mp3}).status, 0);
    auto level = [&](const std::string& name) {
        const std::string rec = dir->path(name + ".wav");
        RunProgram({which("timeout"), "2", which("parecord"), "--device=ci_sink.monitor", "--file-format=wav", rec});
        const RunResult stat = RunProgram({"/bin/sh", "-c", "sox '" + rec + "' -n stat 2>&1"});
        const size_t at = stat.output.find("RMS     amplitude:");
        return at == std::string::npos ? 0.0 : std::atof(stat.output.c_str() + at + 18);
    };

    const struct {
        const char* name;
        bool music;
    } cards[] = {{"Card Tune", true}, {"Card Voice", false}};
    for (const auto& c : cards) {
        SCOPED_TRACE(c.name);
        CardRecipe s = recipe();
        s.manualShow = false;
        s.autoShowTime = 1;
        if (c.music) s.music = tune();
        else s.voice = mp3;
        const std::string card = dir->path(std::string(c.name) + ".exe");
        ASSERT_TRUE(BuildCard(s, card));
        Running r = start({card});
        Window w = 0;
        ASSERT_TRUE(waitFor([&] { return (w = findWindow(dpy, c.name)) != 0; }, 20s));
        const auto shown = std::chrono::steady_clock::now();
        XWindowAttributes a;
        XGetWindowAttributes(dpy, w, &a);
        EXPECT_TRUE(waitFor([&] { return near(pixelAt(dpy, w, a.width / 2, a.height / 2), 0x2050C0); }, 10s));
        EXPECT_TRUE(waitFor([&] { return near(pixelAt(dpy, w, 3, 3), 0xC03020); }, 10s)) << "no greeting after its time";
        EXPECT_GT(std::chrono::steady_clock::now() - shown, 700ms) << "shown before its time";
        // The voice speaks with the greeting; the tune plays from the start.
        const double rms = level(c.name);
        EXPECT_GT(rms, 0.002) << (c.music ? "the tune" : "the voice") << " is silent in the null sink";
        key(w, "Escape");
        EXPECT_EQ(r.finish(20s), 0) << r.output;
    }
}

TEST_F(WineScreen, DamagedCardAndPlayerAloneSayWhatTheyAre) {
    NEED_SCREEN();
    CardRecipe s = recipe();
    const std::string good = dir->path("Card Broken.exe");
    ASSERT_TRUE(BuildCard(s, good));
    Bytes bad = ReadFile(good);
    std::memset(&bad[ReadFile(stub()).size() + 9], 'x', 64);  // the cover is no picture
    WriteFile(good, bad);
    std::filesystem::copy_file(stub(), dir->path("CardWindows.exe"), std::filesystem::copy_options::overwrite_existing);
    const struct {
        std::string file, title, says;
        int status;
    } cases[] = {{good, "Card Broken", "This card cannot be shown.", 1},
                 {dir->path("CardWindows.exe"), "CardWindows", "This is the card player, not a card.", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Running r = start({c.file});
        Window w = 0;
        EXPECT_TRUE(waitFor([&] { return (w = findWindow(dpy, c.title)) != 0; }, 20s)) << "no message window";
        std::this_thread::sleep_for(300ms);
        key(w, "Return");  // its OK button
        EXPECT_EQ(r.finish(20s), c.status) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
}

}  // namespace
