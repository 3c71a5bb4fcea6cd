// velmora-bench-first-paint R G B COMMAND [ARGS...]
// Starts COMMAND on $DISPLAY and prints the milliseconds from its start until the first window
// it maps shows the colour R G B (within 12 per channel) at its centre: start-up to the first
// painted picture, measured the same way for any program.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: velmora-bench-first-paint R G B COMMAND [ARGS...]\n");
        return 2;
    }
    const int want[3] = {std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3])};
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[4], nullptr, nullptr, argv + 4, environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[4]);
        return 2;
    }
    Window win = 0;
    int cx = 0, cy = 0;
    double ms = -1;
    const auto deadline = t0 + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && ms < 0) {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == MapNotify && !win && !e.xmap.override_redirect) {
                win = e.xmap.window;
                XWindowAttributes a;
                XGetWindowAttributes(dpy, win, &a);
                cx = a.width / 2;
                cy = a.height / 2;
            }
        }
        if (win) {
            XImage* img = XGetImage(dpy, win, cx, cy, 1, 1, AllPlanes, ZPixmap);
            if (img) {
                const unsigned long p = XGetPixel(img, 0, 0);
                XDestroyImage(img);
                const int rgb[3] = {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
                if (std::abs(rgb[0] - want[0]) <= 12 && std::abs(rgb[1] - want[1]) <= 12 && std::abs(rgb[2] - want[2]) <= 12)
                    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            }
        }
        if (ms < 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    XCloseDisplay(dpy);
    if (ms < 0) {
        std::fprintf(stderr, "no window showed the colour within 30 s\n");
        return 1;
    }
    std::printf("%.1f\n", ms);
    return 0;
}
