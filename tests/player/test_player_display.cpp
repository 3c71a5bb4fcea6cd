// The card player on a real X display: a preview card shows a window titled "CardPreview"
// (the card's file name without its extension) and closes when the maker asks it to.
// Needs the test X server that scripts/with-services starts (VELMORA_TEST_DISPLAY); without one
// it is skipped, except in CI, where a missing display is a failure.

#include "PlayerFixtures.h"

#include "card/PreviewSocket.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) clash with its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace playertest;

extern char** environ;

namespace {

std::string testDisplay() {
    const char* d = std::getenv("VELMORA_TEST_DISPLAY");
    return d ? d : "";
}

bool inCi() {
    const char* ci = std::getenv("CI");
    return ci && *ci && std::string(ci) != "false";
}

// The top-level window with this title, searched among the root's children.
bool windowTitled(Display* dpy, const std::string& title) {
    Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return false;
    bool found = false;
    for (unsigned i = 0; i < n && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(dpy, children[i], &name) && name) {
            found = title == name;
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

TEST(PlayerDisplay, PreviewShowsItsTitleAndClosesWhenTheMakerAsks) {
    const std::string display = testDisplay();
    if (display.empty()) {
        if (inCi()) FAIL() << "no test display in CI: scripts/with-services should start Xvfb";
        GTEST_SKIP() << "no test display (run under scripts/with-services)";
    }
    TempDir dir;
    WriteFile(dir.path("cover.jpg"), MakeJpeg(320, 240, 0x3366CC, 0xFFCC00));
    WriteFile(dir.path("back.jpg"), MakeJpeg(320, 240, 0xFFFFFF, 0xCCCCCC));
    CardSpec spec;
    spec.cover = dir.path("cover.jpg");
    spec.background = dir.path("back.jpg");
    spec.music = SourceDir() + "/assets/Music/Morning Greeting.mid";
    const std::string card = dir.path("CardPreview.exe");
    ASSERT_TRUE(BuildCard(spec, card));

    // The card and this test agree on the socket folder: a private runtime folder of our own.
    const std::string runtime = dir.path("runtime");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    envs.push_back("DISPLAY=" + display);
    std::vector<char*> ev;
    for (auto& e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);
    char* argv[] = {const_cast<char*>(card.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, card.c_str(), nullptr, nullptr, argv, ev.data()), 0);

    Display* dpy = XOpenDisplay(display.c_str());
    ASSERT_NE(dpy, nullptr);
    bool titled = false, closed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline && !titled) {
        titled = windowTitled(dpy, "CardPreview");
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
    EXPECT_FALSE(windowTitled(dpy, "CardPreview"));
    XCloseDisplay(dpy);
    // Nothing answers to the title any more.
    EXPECT_FALSE(velmora::RequestCardClose("CardPreview"));
}

}  // namespace
