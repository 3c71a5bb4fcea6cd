// The card on Windows: a fixed-size window in the cover's proportions, titled with the card's
// name, that shows the cover (a JPEG, or an animated GIF), then on a click, Space or Enter, or
// after the card's time, cross-fades to the greeting over the background, scrolling when the
// card asks. Pictures are decoded and composed by the shared code into 32-bit frames that go
// to the screen through a DIB section; the greeting's text comes from GDI (GdiText).

#include "CardWindow.h"

#include "Audio.h"
#include "CardLook.h"
#include "CardShow.h"
#include "CardTimeline.h"
#include "GdiText.h"
#include "Link.h"
#include "Midi.h"
#include "Pictures.h"
#include "VoiceModule.h"
#include "WinFiles.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <windows.h>
#include <shellapi.h>
#include <timeapi.h>

namespace card {

namespace {

constexpr UINT WmSceneReady = WM_APP + 1;
constexpr wchar_t WindowClass[] = L"VelmoraCard";

double now() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(f.QuadPart);
}

int screenDpi() {
    HDC dc = GetDC(nullptr);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc) ReleaseDC(nullptr, dc);
    return dpi > 0 ? dpi : 96;
}

// The window's pixels: a DIB section the frames are copied into, blitted to the window.
struct Surface {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;
    int width = 0, height = 0;

    bool create(int w, int h) {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* p = nullptr;
        bitmap = dc ? CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0) : nullptr;
        if (!bitmap) return false;
        bits = static_cast<uint32_t*>(p);
        old = SelectObject(dc, bitmap);
        width = w;
        height = h;
        return true;
    }
    ~Surface() {
        if (dc) {
            if (old) SelectObject(dc, old);
            DeleteDC(dc);
        }
        if (bitmap) DeleteObject(bitmap);
    }
    // Copies a region of the frame in and shows it.
    void put(HWND hwnd, const Image& img, int x, int y, int w, int h) {
        if (!bits || img.width != width || img.height != height) return;
        x = std::max(0, x);
        y = std::max(0, y);
        w = std::min(w, width - x);
        h = std::min(h, height - y);
        if (w <= 0 || h <= 0) return;
        for (int r = y; r < y + h; ++r) std::copy_n(img.row(r) + x, w, bits + size_t(r) * size_t(width) + size_t(x));
        GdiFlush();
        if (HDC wdc = GetDC(hwnd)) {
            BitBlt(wdc, x, y, w, h, dc, x, y, SRCCOPY);
            ReleaseDC(hwnd, wdc);
        }
    }
    void paint(HDC target, const RECT& r) const {
        if (dc) BitBlt(target, r.left, r.top, r.right - r.left, r.bottom - r.top, dc, r.left, r.top, SRCCOPY);
    }
};

// A rounded label: text on a translucent pill. Returns its rectangle.
RECT drawPill(Image& img, GdiText& font, const std::u32string& text, int cx, int cy, uint32_t fg, uint32_t bg,
              int bgAlpha) {
    RECT r{};
    if (!font.isOpen() || text.empty()) return r;
    Coverage line = font.renderLine(text);
    const int maxText = std::max(1, img.width - 48);
    if (line.width > maxText) {
        // Too long for the window: the start shows, cut at the edge.
        Coverage cut{maxText, line.height, std::vector<uint8_t>(size_t(maxText) * size_t(line.height))};
        for (int y = 0; y < line.height; ++y)
            std::copy_n(line.a.data() + size_t(y) * size_t(line.width), maxText, cut.a.data() + size_t(y) * size_t(maxText));
        line = std::move(cut);
    }
    const int padX = std::max(10, font.lineHeight() * 3 / 4), padY = std::max(4, font.lineHeight() / 4);
    const int w = line.width + 2 * padX, h = font.lineHeight() + 2 * padY;
    const int x = cx - w / 2, y = cy - h / 2;
    FillRoundedRect(img, x, y, w, h, h / 2, bg, bgAlpha);
    PaintCoverage(img, line, x + padX, y + padY, fg);
    return RECT{x, y, x + w, y + h};
}

// ---- the greeting scene, built on a worker ------------------------------------------------

struct Scene {
    bool ok = false;
    std::string error;
    Image base;  // background, box and link, without the text
    Coverage text;
    TextArea box;
    uint32_t colour = 0;
    int lineHeight = 20;
    RECT link{};
    bool linkLive = false;

    GreetingFit fit() const { return GreetingFit{box.height, text.height, lineHeight, !text.a.empty()}; }
};

void buildScene(const LoadedCard& card, int W, int H, int dpi, Scene* s) {
    if (!DecodeGreetingBase(card, W, H, &s->base, &s->error)) return;

    const CardLayout& l = card.layout;
    s->colour = GreetingColour(l.font.color);
    const bool darkText = Luma(s->colour) < 140;

    GdiText small;
    const bool haveSmall = small.open(GdiFontRequest{"", std::max(12, 10 * dpi / 72)});
    const int pad = CardPadding(W, H);
    int bottom = H - pad;
    if (!card.link.empty() && haveSmall) {
        s->linkLive = l.options.LinkToURL && IsOpenableLink(card.link);
        const uint32_t fg = s->linkLive ? 0x0B57D0 : 0x303030;
        const int cy = H - pad / 2 - small.lineHeight() / 2 - 4;
        GdiFontRequest linkFont{"", std::max(12, 10 * dpi / 72)};
        linkFont.underline = s->linkLive;
        GdiText linkText;
        linkText.open(linkFont);
        s->link = drawPill(s->base, linkText, DecodeCardText(card.link), W / 2, cy, fg, 0xFFFFFF, 215);
        bottom = s->link.top - pad / 2;
    }
    s->box = DrawMessageBox(s->base, bottom, darkText);

    GdiText font;
    GdiFontRequest request{card.faceName, int(std::lround(card.fontPoints() * dpi / 72.0)), l.font.bold, l.font.italic,
                           l.font.underline, l.font.strikeout};
    if (!font.open(request)) {
        s->ok = true;  // no font at all: the picture still shows
        return;
    }
    s->lineHeight = font.lineHeight();
    // As many lines as anyone reads, like the Linux player's wrap.
    s->text = font.renderParagraphs(GreetingParagraphs(card.greeting), s->box.width,
                                    MaxGreetingLines(s->box.width, font.lineHeight()) * font.lineHeight());
    s->ok = true;
}

// ---- the card window ------------------------------------------------------------------------

class CardWindow {
public:
    CardWindow(const LoadedCard& card, const std::string& title)
        : card_(card), title_(title), timeline_(TimelineOptionsFor(card)) {}
    ~CardWindow() {
        audio_.stop();
        if (worker_.joinable()) worker_.join();
        if (hwnd_) DestroyWindow(hwnd_);
        for (HICON i : icons_)
            if (i) DestroyIcon(i);
    }
    int run();
    const std::string& failure() const { return failure_; }

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    void askGreeting();
    void speak();
    void paintCover();
    void repaintText();
    void present(int x, int y, int w, int h) { surface_.put(hwnd_, frame_, x, y, w, h); }
    void setIcons(const Image& cover);
    bool onLink(int x, int y) const {
        return scene_.linkLive && x >= scene_.link.left && x < scene_.link.right && y >= scene_.link.top &&
               y < scene_.link.bottom;
    }
    void tick();

    const LoadedCard& card_;
    std::string title_;
    HWND hwnd_ = nullptr;
    Surface surface_;
    int W = 0, H = 0, posX = 0, posY = 0;
    Image frame_, coverFrame_, coverBase_;
    CoverPicture cover_;
    Image gifCanvas_;
    GdiText hintFont_;
    HICON icons_[2] = {nullptr, nullptr};

    MidiSong song_;
    bool haveSong_ = false;
    AudioOutput audio_;
    bool voice_ = false;

    std::thread worker_;
    std::atomic<HWND> notify_{nullptr};  // where the worker says it is done
    std::atomic<bool> sceneReady_{false};
    Scene scene_;
    CardTimeline timeline_;
    bool quit_ = false;
    int status_ = 0;
    std::string failure_;
};

LRESULT CALLBACK CardWindow::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, LONG_PTR(cs->lpCreateParams));
        static_cast<CardWindow*>(cs->lpCreateParams)->hwnd_ = hwnd;
    }
    auto* self = reinterpret_cast<CardWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return self ? self->handle(msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CardWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd_, &ps);
        surface_.paint(dc, ps.rcPaint);
        EndPaint(hwnd_, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN: {
        const int x = short(LOWORD(lp)), y = short(HIWORD(lp));
        if (!timeline_.greetingShown()) {
            askGreeting();
        } else if (onLink(x, y) && IsOpenableLink(card_.link)) {
            // Only web and mail addresses, and the shell opens them with the user's own programs.
            ShellExecuteW(hwnd_, L"open", Widen(card_.link).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        }
        return 0;
    }
    case WM_MOUSEWHEEL:
        // A long greeting that does not scroll by itself scrolls by the wheel.
        if (timeline_.wheel(GET_WHEEL_DELTA_WPARAM(wp) > 0)) repaintText();
        return 0;
    case WM_SETCURSOR:
        if (LOWORD(lp) == HTCLIENT) {
            POINT p;
            GetCursorPos(&p);
            ScreenToClient(hwnd_, &p);
            const bool hand = timeline_.greetingShown() ? onLink(p.x, p.y) : true;
            SetCursor(LoadCursorW(nullptr, hand ? IDC_HAND : IDC_ARROW));
            return TRUE;
        }
        break;
    case WM_KEYDOWN:
        if (wp == VK_ESCAPE) DestroyWindow(hwnd_);
        else if (wp == VK_SPACE || wp == VK_RETURN) askGreeting();
        return 0;
    case WM_WINDOWPOSCHANGING:
        // A locked card stays where it was put, in the middle of the screen.
        if (card_.layout.options.Lock && !IsIconic(hwnd_)) {
            auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
            if (!(pos->flags & SWP_NOMOVE)) {
                RECT r{0, 0, W, H};
                AdjustWindowRectEx(&r, DWORD(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                                   DWORD(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)));
                pos->x = posX + r.left;
                pos->y = posY + r.top;
            }
        }
        break;
    case WmSceneReady:
        return 0;  // wakes the loop
    case WM_DESTROY:
        notify_ = nullptr;
        hwnd_ = nullptr;
        quit_ = true;
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

void CardWindow::setIcons(const Image& cover) {
    if (cover.empty()) return;
    const int sizes[2] = {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CXSMICON)};
    for (int k = 0; k < 2; ++k) {
        const int n = std::max(16, sizes[k]);
        const Size s = FitInto(cover.width, cover.height, n, n);
        const Image small = Resize(cover, s.width, s.height);
        Image square(n, n, 0x00000000u);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                square.row((n - s.height) / 2 + y)[(n - s.width) / 2 + x] = small.row(y)[x] | 0xFF000000u;
        BITMAPV5HEADER h{};
        h.bV5Size = sizeof h;
        h.bV5Width = n;
        h.bV5Height = -n;
        h.bV5Planes = 1;
        h.bV5BitCount = 32;
        h.bV5Compression = BI_BITFIELDS;
        h.bV5RedMask = 0x00FF0000;
        h.bV5GreenMask = 0x0000FF00;
        h.bV5BlueMask = 0x000000FF;
        h.bV5AlphaMask = 0xFF000000;
        void* bits = nullptr;
        HDC dc = GetDC(nullptr);
        HBITMAP colour = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
        ReleaseDC(nullptr, dc);
        HBITMAP mask = CreateBitmap(n, n, 1, 1, nullptr);
        if (colour && mask && bits) {
            std::copy(square.px.begin(), square.px.end(), static_cast<uint32_t*>(bits));
            ICONINFO ii{TRUE, 0, 0, mask, colour};
            icons_[k] = CreateIconIndirect(&ii);
        }
        if (colour) DeleteObject(colour);
        if (mask) DeleteObject(mask);
    }
    if (icons_[0]) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, LPARAM(icons_[0]));
    if (icons_[1]) SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, LPARAM(icons_[1]));
}

void CardWindow::paintCover() {
    if (cover_.animated) coverBase_ = ResizeToFill(gifCanvas_, W, H);
    else if (coverBase_.empty()) coverBase_ = ResizeToFill(cover_.still, W, H);
    coverFrame_ = coverBase_;
    if (card_.layout.options.ManualShow && hintFont_.isOpen())
        drawPill(coverFrame_, hintFont_, ClickHint, W / 2, H - std::max(24, H / 14), 0xFFFFFF, 0x000000, 120);
    frame_ = coverFrame_;
    present(0, 0, W, H);
}

// The voice greeting speaks with the greeting.
void CardWindow::speak() {
    if (voice_) audio_.playVoice(card_.block(card_.layout.module), card_.block(card_.layout.voice));
}

void CardWindow::askGreeting() {
    if (timeline_.askGreeting(now())) speak();
}

void CardWindow::repaintText() {
    PaintTextLayer(frame_, scene_.base, scene_.box, scene_.text.a.data(), scene_.text.width, scene_.text.height,
                   scene_.colour, timeline_.offset(), timeline_.scrolling(), scene_.lineHeight);
    present(scene_.box.x, scene_.box.y, scene_.box.width, scene_.box.height);
}

void CardWindow::tick() {
    const double t = now();
    if (sceneReady_ && timeline_.waitingForScene()) {
        worker_.join();
        timeline_.sceneMade(scene_.ok, scene_.fit());
    }
    const TimelineStep step = timeline_.advance(t);
    if (step.end) {
        failure_ = scene_.error;
        status_ = step.status;
        quit_ = true;
        return;
    }
    if (step.greetingBegun) speak();
    if (step.coverFrame >= 0) {
        cover_.gif.composeUpTo(step.coverFrame, &gifCanvas_);
        paintCover();
    }
    if (step.fading) {
        Image greeting = scene_.base;
        PaintTextLayer(greeting, scene_.base, scene_.box, scene_.text.a.data(), scene_.text.width, scene_.text.height,
                       scene_.colour, timeline_.offset(), timeline_.scrolling(), scene_.lineHeight);
        if (step.fadeDone) {
            frame_ = std::move(greeting);
            coverFrame_ = Image();
            coverBase_ = Image();
            gifCanvas_ = Image();
        } else {
            CrossFade(coverFrame_, greeting, step.fadeStep, &frame_);
        }
        present(0, 0, W, H);
    } else if (step.scrolled) {
        repaintText();
    }
}

int CardWindow::run() {
    const CardLayout& l = card_.layout;
    // Everything that can refuse the card is looked at before a window appears.
    Size natural{};
    if (!LookOverCard(card_, &cover_, &natural, &song_, &haveSong_, &failure_)) return 1;

    // The card's size in the work area (the screen less the taskbar), in its middle.
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const Size win = CardWindowSize(natural, int(work.right - work.left), int(work.bottom - work.top));
    W = win.width;
    H = win.height;
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    const DWORD exStyle = l.options.AlphaBlend ? WS_EX_LAYERED : 0;
    RECT outer{0, 0, W, H};
    AdjustWindowRectEx(&outer, style, FALSE, exStyle);
    const int ow = int(outer.right - outer.left), oh = int(outer.bottom - outer.top);
    const int ox = int(work.left) + std::max(0, int(work.right - work.left - ow) / 2);
    const int oy = int(work.top) + std::max(0, int(work.bottom - work.top - oh) / 2);
    posX = ox - int(outer.left);  // where the card's own pixels begin
    posY = oy - int(outer.top);

    // The cover, decoded for this size before the window shows, so that its first paint is the cover.
    if (!DecodeFirstCover(card_, Size{W, H}, &cover_, &gifCanvas_, &failure_)) return 1;
    const int dpi = screenDpi();
    // The greeting's scene is made meanwhile on a worker.
    worker_ = std::thread([this, dpi] {
        buildScene(card_, W, H, dpi, &scene_);
        sceneReady_ = true;
        if (HWND h = notify_.load()) PostMessageW(h, WmSceneReady, 0, 0);
    });

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = WindowClass;
    RegisterClassExW(&wc);
    if (!surface_.create(W, H)) {
        failure_ = "The card's window cannot be made.";
        return 1;
    }
    CreateWindowExW(exStyle, WindowClass, Widen(title_).c_str(), style, ox, oy, ow, oh, nullptr, nullptr,
                    wc.hInstance, this);
    if (!hwnd_) {
        failure_ = "The card's window cannot be made.";
        return 1;
    }
    // Never fainter than a tenth: a window nobody can see cannot be closed either.
    if (l.options.AlphaBlend) SetLayeredWindowAttributes(hwnd_, 0, BYTE(card_.blendLevel()), LWA_ALPHA);
    if (l.options.Lock)
        if (HMENU menu = GetSystemMenu(hwnd_, FALSE)) DeleteMenu(menu, SC_MOVE, MF_BYCOMMAND);
    paintCover();
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    UpdateWindow(hwnd_);
    SetForegroundWindow(hwnd_);
    if (l.options.ManualShow && hintFont_.open(GdiFontRequest{"", std::max(12, int(std::lround(10.5 * dpi / 72.0))), true}))
        paintCover();
    setIcons(cover_.animated ? gifCanvas_ : cover_.still);
    if (!cover_.animated) cover_.still = Image();  // the window-sized copy is all that is needed now
    timeline_.coverShown(now(), cover_.animated ? &cover_.gif : nullptr);

    voice_ = l.voice.present && l.voice.size > 0;
    audio_.start(haveSong_ ? &song_ : nullptr, title_, voice_);
    timeline_.startCounting(now());
    notify_ = hwnd_;
    if (sceneReady_) PostMessageW(hwnd_, WmSceneReady, 0, 0);

    timeBeginPeriod(1);  // smooth fades and scrolling
    while (!quit_) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) quit_ = true;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (quit_) break;
        tick();
        if (quit_) break;
        // Sleep until the next thing to do, or a message.
        const double next = timeline_.wakeAt(now());
        const DWORD timeout = DWORD(std::max(0.0, std::ceil((next - now()) * 1000)));
        MsgWaitForMultipleObjectsEx(0, nullptr, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    timeEndPeriod(1);
    if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
    return status_;
}

}  // namespace

int RunCardWindow(const LoadedCard& card, const std::string& title) {
    int status = 0;
    std::string failure;
    {
        CardWindow w(card, title);
        status = w.run();
        failure = w.failure();
    }  // the card's window is gone before the message shows
    if (!failure.empty()) ShowMessageWindow(title, "This card cannot be shown.", failure, true);
    return status;
}

void ShowMessageWindow(const std::string& title, const std::string& heading, const std::string& detail, bool error) {
    std::fprintf(stderr, "%s: %s %s\n", title.c_str(), heading.c_str(), detail.c_str());
    std::fflush(stderr);
    const std::wstring text = Widen(heading + "\n\n" + detail);
    MessageBoxW(nullptr, text.c_str(), Widen(title).c_str(),
                MB_OK | MB_SETFOREGROUND | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace card
