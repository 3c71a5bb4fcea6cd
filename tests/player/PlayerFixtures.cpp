#include "PlayerFixtures.h"

#include "card/CardFile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gif_lib.h>
#include <jpeglib.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace playertest {

std::string BinDir() {
    const char* d = std::getenv("VELMORA_BIN_DIR");
    return d ? d : "bin";
}

std::string SourceDir() {
    const char* d = std::getenv("VELMORA_SOURCE_DIR");
    return d ? d : ".";
}

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes MakeJpeg(int w, int h, uint32_t from, uint32_t to) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int t = (x + y) * 255 / std::max(1, w + h - 2);
            for (int ch = 0; ch < 3; ++ch) {
                const int a = int(from >> (16 - 8 * ch) & 0xFF), b = int(to >> (16 - 8 * ch) & 0xFF);
                row[size_t(x) * 3 + size_t(ch)] = static_cast<unsigned char>(a + (b - a) * t / 255);
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

namespace {
int gifWrite(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}
}  // namespace

Bytes MakeAnimatedGif(int w, int h, int loops) {
    Bytes out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, gifWrite, &err);
    GifColorType colours[4] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, 2, 0, map);
    unsigned char loop[] = {1, static_cast<unsigned char>(loops & 0xFF), static_cast<unsigned char>(loops >> 8 & 0xFF)};
    EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
    EGifPutExtensionBlock(gif, 3, loop);
    EGifPutExtensionTrailer(gif);
    std::vector<GifPixelType> line(static_cast<size_t>(w), 0);
    for (int frame = 0; frame < 2; ++frame) {
        GraphicsControlBlock gcb{};
        gcb.DelayTime = 10;
        gcb.DisposalMode = DISPOSE_DO_NOT;
        gcb.TransparentColor = frame == 1 ? 3 : NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
        EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                line[size_t(x)] = frame == 0 ? 0 : ((x < w / 2) ? 1 : 3);  // right half of frame 2 is a hole
            EGifPutLine(gif, line.data(), w);
        }
    }
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-player-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

bool BuildCard(const CardRecipe& s, const std::string& out) {
    velmora::CardInputs in;
    in.stubPath = QString::fromStdString(s.stub);
    in.modulePath = QString::fromStdString(s.module);
    in.coverPath = QString::fromStdString(s.cover);
    in.backgroundPath = QString::fromStdString(s.background);
    in.musicPath = QString::fromStdString(s.music);
    in.voicePath = QString::fromStdString(s.voice);
    in.includeMusic = !s.music.empty();
    in.includeVoice = !s.voice.empty();
    for (const std::string& l : s.lines) in.greetingLines << QString::fromStdString(l);
    in.font = {"DejaVu Sans", s.fontSize, s.bold, s.italic, s.underline, s.strikeout, s.color};
    in.linkText = QString::fromStdString(s.link);
    in.options = {s.manualShow, s.autoShowTime, s.lock, s.linkToUrl, s.alphaBlend, s.blendLevel, s.scrolling, s.speed};
    in.outputPath = QString::fromStdString(out);
    return velmora::WriteCardFile(in);
}

pid_t StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const posix_spawn_file_actions_t* actions) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (const std::string& e : env) envs.push_back(e);
    std::vector<char*> av, ev;
    for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (const std::string& e : envs) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    pid_t pid = 0;
    return av[0] && posix_spawn(&pid, av[0], actions, nullptr, av.data(), ev.data()) == 0 ? pid : -1;
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env, int timeoutSec) {
    RunResult r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    const pid_t pid = StartProgram(argv, env, &fa);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return r;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    char buf[4096];
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            r.output.append(buf, size_t(n));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

const OptionSet OptionSets[3] = {
    {"shown by click, nothing else", [](CardRecipe&) {},
     "ManualShow=1 AutoShowTime=5 Lock=0 LinkToURL=0 AlphaBlend=0 BlendLevel=230 GreetingScrolling=0 GreetingSpeed=6"},
    {"every option on at its limits",
     [](CardRecipe& s) {
         s.manualShow = false;
         s.autoShowTime = 9999;
         s.lock = s.linkToUrl = s.alphaBlend = s.scrolling = true;
         s.blendLevel = 0;
         s.speed = 10;
         s.bold = s.italic = s.underline = s.strikeout = true;
         s.color = 0x000000FF;
     },
     "ManualShow=0 AutoShowTime=9999 Lock=1 LinkToURL=1 AlphaBlend=1 BlendLevel=0 GreetingScrolling=1 GreetingSpeed=10"},
    {"shown after a second, slow scrolling, no link, no text",
     [](CardRecipe& s) {
         s.manualShow = false;
         s.autoShowTime = 1;
         s.scrolling = true;
         s.speed = 1;
         s.link.clear();
         s.lines = {""};
     },
     "ManualShow=0 AutoShowTime=1 Lock=0 LinkToURL=0 AlphaBlend=0 BlendLevel=230 GreetingScrolling=1 GreetingSpeed=1"},
};

unsigned long findWindow(Display* dpy, const std::string& title) {
    Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes a;
        if (XFetchName(dpy, children[i], &name) && name) {
            if (title == name && XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

uint32_t pixelAt(Display* dpy, unsigned long w, int x, int y) {
    XImage* img = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0xFFFFFFFF;
    const uint32_t p = uint32_t(XGetPixel(img, 0, 0)) & 0xFFFFFF;
    XDestroyImage(img);
    return p;
}

bool near(uint32_t a, uint32_t b) {
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int(a >> s & 0xFF) - int(b >> s & 0xFF)) > 12) return false;
    return true;
}

}  // namespace playertest
