// The card player on a real X display: a preview card shows a window titled "CardPreview"
// (the card's file name without its extension) and closes when the maker asks it to.
// Needs the test X server that scripts/with-services starts (VELMORA_TEST_DISPLAY); without one
// it is skipped, except in CI, where a missing display is a failure.

#include "PlayerFixtures.h"

#include "card/PreviewSocket.h"

#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) clash with its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace playertest;

namespace {

std::string testDisplay() {
    const char* d = std::getenv("VELMORA_TEST_DISPLAY");
    return d ? d : "";
}

// Under ./test, which installs and starts everything these tests need, a missing display fails.
bool inCi() {
    const char* ci = std::getenv("CI");
    const char* required = std::getenv("VELMORA_REQUIRE_TOOLS");
    return (ci && *ci && std::string(ci) != "false") || (required && *required);
}

// Declares display, the test X server's name; without one the test skips, or fails under ./test.
#define NEED_DISPLAY(display)                                                                   \
    const std::string display = testDisplay();                                                  \
    if (display.empty()) {                                                                      \
        if (inCi()) FAIL() << "no test display in CI: scripts/with-services should start Xvfb"; \
        GTEST_SKIP() << "no test display (run under scripts/with-services)";                    \
    }

// A card whose blue cover gives way by itself, after a second, to the greeting over a red
// background; its pictures are written into dir.
CardRecipe TimedRecipe(const TempDir& dir) {
    WriteFile(dir.path("cover.jpg"), MakeJpeg(640, 480, 0x2050C0, 0x2050C0));
    WriteFile(dir.path("back.jpg"), MakeJpeg(640, 480, 0xC03020, 0xC03020));
    CardRecipe recipe;
    recipe.cover = dir.path("cover.jpg");
    recipe.background = dir.path("back.jpg");
    recipe.manualShow = false;
    recipe.autoShowTime = 1;
    return recipe;
}

// Starts a card on display with no sound server to find (these tests look only); -1 on failure.
pid_t StartSilentCard(const TempDir& dir, const std::string& card, const std::string& display) {
    const std::string runtime = dir.path("runtime");
    if (mkdir(runtime.c_str(), 0700) != 0) return -1;
    return StartProgram({card}, {"DISPLAY=" + display, "XDG_RUNTIME_DIR=" + runtime, "PULSE_SERVER=unix:" + runtime + "/none"});
}

TEST(PlayerDisplay, PreviewShowsItsTitleAndClosesWhenTheMakerAsks) {
    NEED_DISPLAY(display);
    TempDir dir;
    WriteFile(dir.path("cover.jpg"), MakeJpeg(320, 240, 0x3366CC, 0xFFCC00));
    WriteFile(dir.path("back.jpg"), MakeJpeg(320, 240, 0xFFFFFF, 0xCCCCCC));
    CardRecipe recipe;
    recipe.cover = dir.path("cover.jpg");
    recipe.background = dir.path("back.jpg");
    recipe.music = SourceDir() + "/assets/Music/Morning Greeting.mid";
    const std::string card = dir.path("CardPreview.exe");
    ASSERT_TRUE(BuildCard(recipe, card));

    // The card and this test agree on the socket folder: a private runtime folder of our own.
    const std::string runtime = dir.path("runtime");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    const pid_t pid = StartProgram({card}, {"DISPLAY=" + display});
    ASSERT_GT(pid, 0);

    Display* dpy = XOpenDisplay(display.c_str());
    ASSERT_NE(dpy, nullptr);
    bool titled = false, closed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline && !titled) {
        titled = findWindow(dpy, "CardPreview") != 0;
        if (!titled) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(titled) << "no window titled CardPreview";
    // The socket may come up a moment after the window: ask until the card takes the request.
    while (std::chrono::steady_clock::now() < deadline && !velmora::RequestCardClose("CardPreview"))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            closed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!closed) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(closed) << "the preview did not close when asked";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    XSync(dpy, False);
    EXPECT_FALSE(findWindow(dpy, "CardPreview") != 0);
    XCloseDisplay(dpy);
    // Nothing answers to the title any more.
    EXPECT_FALSE(velmora::RequestCardClose("CardPreview"));
}

TEST(PlayerDisplay, CoverGivesWayToTheGreetingAfterItsTime) {
    NEED_DISPLAY(display);
    TempDir dir;
    CardRecipe recipe = TimedRecipe(dir);
    recipe.lines = {"Hello", "and welcome"};
    const std::string card = dir.path("Card Timed.exe");
    ASSERT_TRUE(BuildCard(recipe, card));
    const pid_t pid = StartSilentCard(dir, card, display);
    ASSERT_GT(pid, 0);
    Display* dpy = XOpenDisplay(display.c_str());
    ASSERT_NE(dpy, nullptr);

    Window w = 0;
    const auto start = std::chrono::steady_clock::now();
    auto waitFor = [&](auto done, double seconds) {
        while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    ASSERT_TRUE(waitFor([&] { return (w = findWindow(dpy, "Card Timed")) != 0; }, 10));
    XWindowAttributes a;
    XGetWindowAttributes(dpy, w, &a);
    // First the cover...
    EXPECT_TRUE(waitFor([&] { return near(pixelAt(dpy, w, a.width / 2, a.height / 2), 0x2050C0); }, 10));
    // ...then, after its second, the background around the message box, and the box over it.
    EXPECT_TRUE(waitFor([&] { return near(pixelAt(dpy, w, 3, 3), 0xC03020); }, 12))
        << "still " << std::hex << pixelAt(dpy, w, 3, 3);
    const uint32_t box = pixelAt(dpy, w, a.width / 4, a.height / 3);
    EXPECT_FALSE(near(box, 0xC03020)) << "no message box over the background";
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900)) << "shown before its time";
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "SIGTERM ends the card as its close button does";
    XCloseDisplay(dpy);
}

// The greeting is drawn whole before it shows: a card asking for two thousand lines in its
// largest face must not make the player take hundreds of megabytes to show it.
TEST(PlayerDisplay, AHugeGreetingShowsInBoundedMemory) {
    NEED_DISPLAY(display);
    TempDir dir;
    CardRecipe recipe = TimedRecipe(dir);
    recipe.fontSize = 160;
    recipe.lines.assign(2000, "Hello");
    const std::string card = dir.path("Card Huge.exe");
    ASSERT_TRUE(BuildCard(recipe, card));
    const pid_t pid = StartSilentCard(dir, card, display);
    ASSERT_GT(pid, 0);
    Display* dpy = XOpenDisplay(display.c_str());
    ASSERT_NE(dpy, nullptr);
    const auto start = std::chrono::steady_clock::now();
    Window w = 0;
    bool greeting = false;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20) && !greeting) {
        if (!w) w = findWindow(dpy, "Card Huge");
        greeting = w && near(pixelAt(dpy, w, 3, 3), 0xC03020);
        if (!greeting) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(greeting) << "the greeting never showed";
    // The largest the player's memory has been, in kB.
    long peakKb = -1;
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld kB", &peakKb) == 1) break;
        std::fclose(f);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    XCloseDisplay(dpy);
    ASSERT_GT(peakKb, 0);
    EXPECT_LT(peakKb, 120 * 1024) << "peak memory " << peakKb / 1024 << " MB";
}

}  // namespace
