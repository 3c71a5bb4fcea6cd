/*
 * Shows a card in an X11 window: the cover, still or animated, first, then a cross-fade to the
 * greeting scene built on a worker thread, with music, an optional voice, a clickable link and
 * scrolling text; a separate message window can report why a card cannot be shown. CardWindow::run
 * checks the card, opens the display, sizes and centres the window and paints the cover, then
 * starts sound, the close-request socket, signal handling and the worker. Its loop drains X events
 * into handleEvent, asks CardTimeline what to do at this moment, paints the result through X::put,
 * and sleeps in poll on the X connection, a wake pipe and the socket.
 */
#include "Window.h"

#include "Audio.h"
#include "CardLook.h"
#include "CardShow.h"
#include "CardTimeline.h"
#include "Link.h"
#include "Midi.h"
#include "Pictures.h"
#include "Text.h"
#include "VoiceModule.h"
#include "card/PreviewSocket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

namespace card {

namespace {

// SIGTERM and SIGINT end the card as its close button does, so the socket is removed and the
// sound stops cleanly; the handler only writes to a pipe the event loop watches.
int g_signalPipe = -1;
// The signal handler writes byte 2 where the scene worker writes byte 1, so the loop can tell the
// two apart; write is allowed in a signal handler, and its result is ignored because a full pipe
// already holds a pending wake-up.
void onSignal(int) {
    if (g_signalPipe >= 0) {
        const char c = 2;
        (void)!write(g_signalPipe, &c, 1);
    }
}

// Seconds on the monotonic clock, so timeline times do not jump when the wall clock is changed.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- X plumbing -----------------------------------------------------------------------------

struct X {
    Display* dpy = nullptr;
    int screen = 0;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    GC gc = nullptr;
    Window win = 0;
    bool fast = false;  // 32 bits a pixel with 8-bit red, green and blue at 16, 8 and 0
    double dpi = 96;
    Atom wmProtocols = 0, wmDelete = 0;
    Cursor hand = 0;
    // Caches the cursor state so showHand calls XDefineCursor only on a change.
    bool handShown = false;

    // Frees only when the display opened; the cursor, GC and window stay 0 until create runs and
    // are skipped then.
    ~X() {
        if (dpy) {
            if (hand) XFreeCursor(dpy, hand);
            if (gc) XFreeGC(dpy, gc);
            if (win) XDestroyWindow(dpy, win);
            XCloseDisplay(dpy);
        }
    }

    bool open() {
        dpy = XOpenDisplay(nullptr);
        if (!dpy) return false;
        screen = DefaultScreen(dpy);
        root = RootWindow(dpy, screen);
        visual = DefaultVisual(dpy, screen);
        depth = DefaultDepth(dpy, screen);
        int n = 0;
        // The bits per pixel of the default depth, together with the visual's masks, decide
        // whether put can hand the image's memory straight to X.
        XPixmapFormatValues* formats = XListPixmapFormats(dpy, &n);
        int bpp = 0;
        for (int i = 0; i < n; ++i)
            if (formats[i].depth == depth) bpp = formats[i].bits_per_pixel;
        if (formats) XFree(formats);
        fast = (depth == 24 || depth == 32) && bpp == 32 && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
               visual->blue_mask == 0xFF;
        // The desktop's font resolution, as other programs honour it.
        if (const char* rm = XResourceManagerString(dpy)) {
            const char* p = std::strstr(rm, "Xft.dpi:");
            if (p) {
                // atof reads the number after the key; values outside 48..480, including 0 for
                // text that is not a number, keep the default 96.
                const double v = std::atof(p + 8);
                if (v >= 48 && v <= 480) dpi = v;
            }
        }
        // Registering WM_DELETE_WINDOW makes the close button arrive as a ClientMessage instead of
        // the window being destroyed.
        wmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
        wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
        return true;
    }

    int screenWidth() const { return DisplayWidth(dpy, screen); }
    int screenHeight() const { return DisplayHeight(dpy, screen); }

    void create(int x, int y, int w, int h, const std::string& title, bool locked) {
        XSetWindowAttributes a{};
        a.background_pixel = BlackPixel(dpy, screen);
        a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                       StructureNotifyMask | LeaveWindowMask;
        // NorthWestGravity keeps the window's contents in place when its size changes, so they
        // need not be sent again.
        a.bit_gravity = NorthWestGravity;
        win = XCreateWindow(dpy, root, x, y, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWBackPixel | CWEventMask | CWBitGravity, &a);
        gc = XCreateGC(dpy, win, 0, nullptr);

        // Title, as legacy text and as UTF-8.
        XStoreName(dpy, win, title.c_str());
        const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
        XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
        XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_ICON_NAME", False), utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
        XClassHint cls;
        char resName[] = "velmora-card", resClass[] = "Velmora-card";
        cls.res_name = resName;
        cls.res_class = resClass;
        XSetClassHint(dpy, win, &cls);
        XSetWMProtocols(dpy, win, &wmDelete, 1);
        // Format-32 properties take an array of long, so the pid is widened to long.
        const long pid = long(getpid());
        XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);

        // A card has one size; placed where asked (the centre), and held there when locked.
        XSizeHints* sh = XAllocSizeHints();
        // Equal minimum and maximum sizes fix the size; StaticGravity with USPosition asks the
        // window manager to place the client area itself, not its frame, at (x, y).
        sh->flags = PPosition | USPosition | PMinSize | PMaxSize | PWinGravity;
        sh->x = x;
        sh->y = y;
        sh->min_width = sh->max_width = w;
        sh->min_height = sh->max_height = h;
        sh->win_gravity = StaticGravity;
        XSetWMNormalHints(dpy, win, sh);
        XFree(sh);
        if (locked) {
            // Window managers that read Motif hints then offer neither move nor resize.
            struct {
                unsigned long flags, functions, decorations;
                long inputMode;
                unsigned long status;
            } motif{1 /* functions given */, 8 | 32 /* minimize, close */, 0, 0, 0};
            const Atom a2 = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
            XChangeProperty(dpy, win, a2, a2, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&motif), 5);
        }
        hand = XCreateFontCursor(dpy, XC_hand2);
    }

    void setOpacity(int level) {
        // Maps 0..255 onto 0..0xFFFFFFFF: 255 is fully opaque, 128 gives about 0x80808080.
        const unsigned long v = (unsigned long)(uint32_t(std::lround(double(level) / 255.0 * 0xFFFFFFFFu)));
        XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_WINDOW_OPACITY", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&v), 1);
    }

    void setIcon(const Image& cover) {
        if (cover.empty()) return;
        // The icon fits within 64x64; _NET_WM_ICON takes width, height, then pixels, each in a
        // long, and alpha is forced to opaque.
        const Size s = FitInto(cover.width, cover.height, 64, 64);
        const Image icon = Resize(cover, s.width, s.height);
        std::vector<unsigned long> data;
        data.push_back((unsigned long)icon.width);
        data.push_back((unsigned long)icon.height);
        for (uint32_t p : icon.px) data.push_back((unsigned long)(p | 0xFF000000u));
        XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
    }

    void showHand(bool on) {
        if (on == handShown) return;
        handShown = on;
        XDefineCursor(dpy, win, on ? hand : None);
    }

    // Sends a region of a window-sized picture to the window.
    void put(const Image& img, int x, int y, int w, int h) {
        // A region starting left of or above the image is moved to start at 0, and its width and
        // height are cut at the image's edge: an expose at x 500, width 200 on a 600-wide image
        // sends 100 columns.
        x = std::max(0, x);
        y = std::max(0, y);
        w = std::min(w, img.width - x);
        h = std::min(h, img.height - y);
        if (w <= 0 || h <= 0) return;
        if (fast) {
            // The fast path wraps the whole image's pixels without copying and sends only the
            // sub-rectangle, so source and destination offsets are both (x, y).
            XImage* xi = XCreateImage(dpy, visual, unsigned(depth), ZPixmap, 0,
                                      reinterpret_cast<char*>(const_cast<uint32_t*>(img.px.data())), unsigned(img.width),
                                      unsigned(img.height), 32, img.width * 4);
            if (!xi) return;
            XPutImage(dpy, win, gc, xi, x, y, x, y, unsigned(w), unsigned(h));
            xi->data = nullptr;  // ours, not Xlib's
            XDestroyImage(xi);
            return;
        }
        // Any other TrueColor layout: pixel by pixel through the visual's masks.
        XImage* xi = XCreateImage(dpy, visual, unsigned(depth), ZPixmap, 0, nullptr, unsigned(w), unsigned(h), 32, 0);
        if (!xi) return;
        xi->data = static_cast<char*>(std::malloc(size_t(xi->bytes_per_line) * size_t(h)));
        if (!xi->data) {
            XDestroyImage(xi);
            return;
        }
        // Rescales an 8-bit channel to the width of a mask: for 0xF800 the shift is 11 and max 31,
        // so 255 becomes (255 * 31 + 127) / 255 = 31, placed at bit 11.
        auto scale = [](uint32_t v, unsigned long mask) -> unsigned long {
            if (!mask) return 0;
            int shift = 0;
            while (!((mask >> shift) & 1)) ++shift;
            const unsigned long max = mask >> shift;
            return ((v * max + 127) / 255) << shift;
        };
        for (int yy = 0; yy < h; ++yy) {
            const uint32_t* row = img.row(y + yy) + x;
            for (int xx = 0; xx < w; ++xx) {
                const uint32_t p = row[xx];
                XPutPixel(xi, xx, yy,
                          scale(p >> 16 & 0xFF, visual->red_mask) | scale(p >> 8 & 0xFF, visual->green_mask) |
                              scale(p & 0xFF, visual->blue_mask));
            }
        }
        XPutImage(dpy, win, gc, xi, 0, 0, x, y, unsigned(w), unsigned(h));
        XDestroyImage(xi);
    }
};

// A rounded label: text on a translucent pill, drawn into an image.
void drawPill(Image& img, TextRenderer& font, const std::u32string& text, int cx, int cy, uint32_t fg, uint32_t bg,
              int bgAlpha, bool underline, int* outX = nullptr, int* outY = nullptr, int* outW = nullptr,
              int* outH = nullptr) {
    // Nothing is drawn without a font or text, and the out parameters then keep their values.
    if (!font.isOpen() || text.empty()) return;
    const int maxW = img.width - 24;
    // The text width is capped so the pill stays inside the image; padding grows with the line
    // height but is at least 10 by 4 pixels.
    int tw = std::min(font.measure(text), maxW - 24);
    const int padX = std::max(10, font.lineHeight() * 3 / 4), padY = std::max(4, font.lineHeight() / 4);
    const int w = tw + 2 * padX, h = font.lineHeight() + 2 * padY;
    // (cx, cy) is the pill's centre, and a radius of h / 2 makes its ends fully round.
    const int x = cx - w / 2, y = cy - h / 2;
    FillRoundedRect(img, x, y, w, h, h / 2, bg, bgAlpha);
    Mask m;
    m.width = tw;
    m.height = font.lineHeight();
    m.a.assign(size_t(m.width) * size_t(m.height), 0);
    font.draw(m, 0, font.ascent(), text);
    // The underline sits just below the baseline, at least one pixel thick.
    if (underline) MaskRect(m, 0, font.ascent() + std::max(1, font.lineHeight() / 14), tw, std::max(1, font.lineHeight() / 16));
    PaintMask(img, m, x + padX, y + padY, fg, 0, img.height);
    if (outX) *outX = x;
    if (outY) *outY = y;
    if (outW) *outW = w;
    if (outH) *outH = h;
}

// ---- the greeting scene, built on a worker ------------------------------------------------

struct Scene {
    bool ok = false;
    std::string error;
    Image base;         // background, box and link, without the text
    Mask text;          // the whole greeting, wrapped to the box
    int boxX = 0, boxY = 0, boxW = 0, boxH = 0;  // where the text shows
    uint32_t colour = 0;
    int lineHeight = 20;
    int linkX = 0, linkY = 0, linkW = 0, linkH = 0;
    bool linkLive = false;

    // Hands the timeline the box height, text height, line height and whether any text was drawn,
    // from which it decides on scrolling.
    GreetingFit fit() const { return GreetingFit{boxH, text.height, lineHeight, !text.a.empty()}; }
};

// Runs on the worker and writes only into *s. When the background cannot be decoded it returns
// with ok false and error set, which run later takes as the failure; ok with an empty mask means
// the picture alone.
void buildScene(const LoadedCard& card, int W, int H, double dpi, Scene* s) {
    if (!DecodeGreetingBase(card, W, H, &s->base, &s->error)) return;

    const CardLayout& l = card.layout;
    s->colour = GreetingColour(l.font.color);
    // Luma below 140 counts as dark text and is passed to DrawMessageBox.
    const bool darkText = Luma(s->colour) < 140;

    // The link line's pill at the bottom.
    TextRenderer small;
    // The link's font is 10 points turned into pixels by dpi / 72, at least 12: at 96 dpi, about
    // 13.3 pixels.
    const bool haveSmall = small.open(FontRequest{"sans-serif", std::max(12.0, 10.0 * dpi / 72.0), false, false});
    const int pad = CardPadding(W, H);
    int bottom = H - pad;
    // A link shows only when the card has one and a font opened; it is blue, underlined and
    // clickable only when the card allows links and IsOpenableLink accepts it, otherwise grey.
    if (!card.link.empty() && haveSmall) {
        s->linkLive = l.options.LinkToURL && IsOpenableLink(card.link);
        const uint32_t fg = s->linkLive ? 0x0B57D0 : 0x303030;
        const int cy = H - pad / 2 - small.lineHeight() / 2 - 4;
        drawPill(s->base, small, DecodeCardText(card.link), W / 2, cy, fg, 0xFFFFFF, 215, s->linkLive, &s->linkX, &s->linkY,
                 &s->linkW, &s->linkH);
        // The message box then ends half a padding above the pill.
        bottom = s->linkY - pad / 2;
    }

    const TextArea box = DrawMessageBox(s->base, bottom, darkText);
    s->boxX = box.x;
    s->boxY = box.y;
    s->boxW = box.width;
    s->boxH = box.height;

    // The greeting in the card's face, size, style and colour.
    TextRenderer font;
    // Points to pixels: 12 points at 96 dpi give 16 pixels.
    FontRequest request{card.faceName, card.fontPoints() * dpi / 72.0, l.font.bold, l.font.italic};
    if (!font.open(request)) {
        s->ok = true;  // no font on this machine: the picture still shows
        return;
    }
    s->lineHeight = font.lineHeight();
    // Wrapped to the box's width and to MaxGreetingLines lines; the mask is as wide as the box,
    // one line height per line, and at least one row when there are no lines.
    const std::vector<TextLine> lines = font.wrap(GreetingParagraphs(card.greeting), s->boxW,
                                                   size_t(MaxGreetingLines(s->boxW, font.lineHeight())));
    s->text.width = s->boxW;
    s->text.height = std::max(1, int(lines.size()) * font.lineHeight());
    s->text.a.assign(size_t(s->text.width) * size_t(s->text.height), 0);
    const int thick = std::max(1, font.lineHeight() / 16);
    for (size_t i = 0; i < lines.size(); ++i) {
        const int w = font.measure(lines[i]);
        const int x = LineStart(lines[i], w, s->boxW, Align::Centre);  // centred, as on a card
        const int base = int(i) * font.lineHeight() + font.ascent();
        font.draw(s->text, x, base, lines[i]);
        // The underline lies a twelfth of the line height below the baseline and the strikeout
        // 3/10 of the ascent above it, both line height / 16 thick and at least 1; empty lines get
        // neither.
        if (w > 0 && l.font.underline) MaskRect(s->text, x, base + std::max(1, font.lineHeight() / 12), w, thick);
        if (w > 0 && l.font.strikeout) MaskRect(s->text, x, base - font.ascent() * 3 / 10, w, thick);
    }
    s->ok = true;
}

// Paints the text into the box with soft top and bottom edges when it scrolls: the mask in the
// card's colour (as every player does), then the colour glyphs.
void paintText(Image& frame, const Image& base, const Scene& s, int offset, bool fadeEdges) {
    // PaintTextLayer paints the coverage mask; the colour glyphs follow with the same scroll
    // offset and clipping.
    PaintTextLayer(frame, base, TextArea{s.boxX, s.boxY, s.boxW, s.boxH}, s.text.a.data(), s.text.width, s.text.height,
                   s.colour, offset, fadeEdges, s.lineHeight);
    if (s.text.a.empty()) return;
    const int fade = TextFadeRows(s.boxH, s.lineHeight, fadeEdges);
    const int top = s.boxY, bottom = s.boxY + s.boxH;
    // y0..y1 are the frame rows where the scrolled text overlaps the box.
    const int y0 = std::max(top, s.boxY + offset), y1 = std::min(bottom, s.boxY + offset + s.text.height);
    // Colour glyphs, row by row where the edges fade.
    for (const ColourGlyph& g : s.text.colour) {
        const int gy = s.boxY + offset + g.y;
        // Each glyph is clipped to those rows; a glyph entirely outside is skipped.
        const int from = std::max(y0, gy), to = std::min(y1, gy + g.bitmap->height);
        if (from >= to) continue;
        if (fade == 0) {
            PaintColourGlyph(frame, *g.bitmap, s.boxX + g.x, gy, 256, from, to, s.boxX, s.boxX + s.boxW);
            continue;
        }
        for (int y = from; y < to; ++y) {
            // d is the row's distance from the nearer box edge; inside the fade, alpha rises
            // linearly: with fade 10, a row 3 from the top gets 256 * 3 / 10 = 76.
            const int d = std::min(y - top, bottom - 1 - y);
            PaintColourGlyph(frame, *g.bitmap, s.boxX + g.x, gy, d < fade ? 256 * d / fade : 256, y, y + 1, s.boxX,
                             s.boxX + s.boxW);
        }
    }
}

// ---- the card window ------------------------------------------------------------------------

class CardWindow {
public:
    // Keeps references, so the card and settings must outlive the window.
    CardWindow(const LoadedCard& card, const WindowSettings& settings)
        : card_(card), settings_(settings), timeline_(TimelineOptionsFor(card)) {}
    // g_signalPipe is cleared first so a late signal no longer writes to the pipe about to close;
    // the worker is joined, since quitting early can leave it still building.
    ~CardWindow() {
        g_signalPipe = -1;
        audio_.stop();
        if (worker_.joinable()) worker_.join();
        if (wake_[0] >= 0) close(wake_[0]);
        if (wake_[1] >= 0) close(wake_[1]);
        if (socket_ >= 0) velmora::CloseCardSocket(socket_, settings_.title);
        // WNOHANG: openers still running are not waited for.
        for (int pid : openers_) waitpid(pid, nullptr, WNOHANG);
    }

    int run();
    const std::string& failure() const { return failure_; }

private:
    void askGreeting();
    void speak();
    void paintCover();
    void repaintText();
    void handleEvent(XEvent& e);
    // Hit test against the pill rectangle recorded by buildScene; false whenever the link is not
    // live.
    bool onLink(int x, int y) const {
        return scene_.linkLive && x >= scene_.linkX && x < scene_.linkX + scene_.linkW && y >= scene_.linkY &&
               y < scene_.linkY + scene_.linkH;
    }

    const LoadedCard& card_;
    const WindowSettings& settings_;
    X x_;
    int W = 0, H = 0, posX = 0, posY = 0;
    Image frame_;      // what the window shows
    Image coverFrame_;  // the cover as shown, with its hint
    Image coverBase_;   // the cover fitted to the window
    CoverPicture cover_;
    // The animated cover's current composed frame, advanced by composeUpTo.
    Image gifCanvas_;
    // Opened only for cards with ManualShow, after the cover's first paint.
    TextRenderer hintFont_;

    MidiSong song_;
    bool haveSong_ = false;
    AudioOutput audio_;
    // Set once in run; speak plays the voice only when it is true.
    bool voiceGenuine_ = false;

    std::thread worker_;
    // Nonblocking pipe read by the loop: byte 1 from the worker, byte 2 from a signal.
    int wake_[2] = {-1, -1};
    // Set only after the worker has finished writing scene_.
    std::atomic<bool> sceneReady_{false};
    Scene scene_;
    CardTimeline timeline_;
    int socket_ = -1;
    // Process ids of link openers, reaped at each loop turn and in the destructor.
    std::vector<int> openers_;
    bool quit_ = false;
    int status_ = 0;
    std::string failure_;
};

// An animated cover is rescaled at each frame; a still one is scaled once and kept in coverBase_.
// The hint goes on a copy, so coverBase_ stays free of it for the next paint.
void CardWindow::paintCover() {
    if (cover_.animated) coverBase_ = ResizeToFill(gifCanvas_, W, H);
    else if (coverBase_.empty()) coverBase_ = ResizeToFill(cover_.still, W, H);
    coverFrame_ = coverBase_;
    if (card_.layout.options.ManualShow && hintFont_.isOpen())
        drawPill(coverFrame_, hintFont_, ClickHint, W / 2, H - std::max(24, H / 14), 0xFFFFFF, 0x000000,
                 120, false);
    frame_ = coverFrame_;
    x_.put(frame_, 0, 0, W, H);
}

// The voice greeting speaks with the greeting.
void CardWindow::speak() {
    if (voiceGenuine_) audio_.playVoice(card_.block(card_.layout.module), card_.block(card_.layout.voice));
}

void CardWindow::askGreeting() {
    // The voice starts only when the timeline accepts the request at this moment.
    if (timeline_.askGreeting(now())) speak();
}

void CardWindow::repaintText() {
    // Repaints and sends only the box, leaving the rest of the window untouched.
    paintText(frame_, scene_.base, scene_, timeline_.offset(), timeline_.scrolling());
    x_.put(frame_, scene_.boxX, scene_.boxY, scene_.boxW, scene_.boxH);
}

void CardWindow::handleEvent(XEvent& e) {
    switch (e.type) {
    case Expose:
        // Resends the exposed region from frame_; nothing is sent before the first paint.
        if (!frame_.empty()) x_.put(frame_, e.xexpose.x, e.xexpose.y, e.xexpose.width, e.xexpose.height);
        break;
    case ButtonPress:
        if (e.xbutton.button == Button1) {
            // Before the greeting shows, any left click asks for it; afterwards only clicks on a
            // live link open it, and an opener's pid above 0 is kept for reaping.
            if (!timeline_.greetingShown()) askGreeting();
            else if (onLink(e.xbutton.x, e.xbutton.y)) {
                const int pid = OpenLink(card_.link);
                if (pid > 0) openers_.push_back(pid);
            }
        } else if ((e.xbutton.button == Button4 || e.xbutton.button == Button5) &&
                   timeline_.wheel(e.xbutton.button == Button4)) {
            repaintText();  // a long greeting that does not scroll by itself scrolls by the wheel
        }
        break;
    case MotionNotify:
        // Before the greeting the whole window shows the hand, since a click anywhere opens it.
        x_.showHand(timeline_.greetingShown() ? onLink(e.xmotion.x, e.xmotion.y) : true);
        break;
    case LeaveNotify:
        x_.showHand(false);
        break;
    case KeyPress: {
        // Index 0 gives the key's unshifted keysym, so modifiers do not change which keys act.
        const KeySym k = XLookupKeysym(&e.xkey, 0);
        if (k == XK_Escape) quit_ = true;
        else if (k == XK_space || k == XK_Return || k == XK_KP_Enter) askGreeting();
        break;
    }
    case ConfigureNotify:
        // For locked cards, the window is moved back when it lies more than one pixel from its
        // place.
        if (card_.layout.options.Lock) {
            // Where the window really is on the screen, whatever frame the window manager added.
            int rx = 0, ry = 0;
            Window child;
            XTranslateCoordinates(x_.dpy, x_.win, x_.root, 0, 0, &rx, &ry, &child);
            if (std::abs(rx - posX) > 1 || std::abs(ry - posY) > 1) XMoveWindow(x_.dpy, x_.win, posX, posY);
        }
        break;
    case ClientMessage:
        if (e.xclient.message_type == x_.wmProtocols && Atom(e.xclient.data.l[0]) == x_.wmDelete) quit_ = true;
        break;
    default:
        break;
    }
}

// Returns 1 when the card is refused, there is no display or the cover cannot be decoded;
// otherwise the status the timeline ends with.
int CardWindow::run() {
    const CardLayout& l = card_.layout;
    // Everything that can refuse the card is looked at before a window appears.
    Size natural{};
    if (!LookOverCard(card_, &cover_, &natural, &song_, &haveSong_, &failure_)) return 1;
    if (!x_.open()) {
        std::fprintf(stderr, "%s: no display to show the card on (is DISPLAY set?)\n", settings_.title.c_str());
        return 1;
    }

    const int sw = x_.screenWidth(), sh = x_.screenHeight();
    // The window's size comes from the card's natural size and the screen; it is centred, and
    // clamped to 0 when larger than the screen.
    const Size win = CardWindowSize(natural, sw, sh);
    W = win.width;
    H = win.height;
    posX = std::max(0, (sw - W) / 2);
    posY = std::max(0, (sh - H) / 2);

    // Decode the cover for this size before the window maps, so that its first paint is the cover.
    if (!DecodeFirstCover(card_, Size{W, H}, &cover_, &gifCanvas_, &failure_)) return 1;
    x_.create(posX, posY, W, H, settings_.title, l.options.Lock);
    if (l.options.AlphaBlend) x_.setOpacity(card_.blendLevel());
    XMapWindow(x_.dpy, x_.win);
    paintCover();
    XFlush(x_.dpy);
    // The hint goes on once the cover is up: finding a font is not worth delaying the cover for.
    if (l.options.ManualShow && hintFont_.open(FontRequest{"sans-serif", std::max(12.0, 10.5 * x_.dpi / 72.0), true, false}))
        paintCover();
    x_.setIcon(cover_.animated ? gifCanvas_ : cover_.still);
    if (!cover_.animated) cover_.still = Image();  // the window-sized copy is all that is needed now
    // The timeline starts from the moment the cover shows, with the GIF for animated covers and
    // null for still ones.
    timeline_.coverShown(now(), cover_.animated ? &cover_.gif : nullptr);

    // From here on: the maker's close requests, sound, the greeting's scene.
    socket_ = velmora::ListenCardSocket(settings_.title);
    // The voice is used only when present, non-empty and its module's digest matches the built-in
    // one.
    voiceGenuine_ = l.voice.present && l.voice.size > 0 && ModuleIsGenuine(card_.block(l.module), settings_.moduleDigest);
    audio_.start(haveSong_ ? &song_ : nullptr, settings_.title, voiceGenuine_);
    // If the pipe cannot be made, both ends stay -1; poll skips negative descriptors, so the
    // finished scene is then noticed only when the loop wakes for another reason.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    g_signalPipe = wake_[1];
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    const double dpi = x_.dpi;
    // The worker captures this and writes scene_, then sets sceneReady_, then sends byte 1 to wake
    // the loop.
    worker_ = std::thread([this, dpi] {
        buildScene(card_, W, H, dpi, &scene_);
        sceneReady_ = true;
        if (wake_[1] >= 0) {
            const char c = 1;
            (void)!write(wake_[1], &c, 1);
        }
    });
    timeline_.startCounting(now());

    const int xfd = ConnectionNumber(x_.dpy);
    while (!quit_) {
        // Every queued event is handled before the timeline is asked what to do.
        while (XPending(x_.dpy)) {
            XEvent e;
            XNextEvent(x_.dpy, &e);
            handleEvent(e);
        }
        if (quit_) break;
        const double t = now();
        if (sceneReady_ && timeline_.waitingForScene()) {
            // Joining before sceneMade makes all of the worker's writes to scene_ visible here.
            worker_.join();
            timeline_.sceneMade(scene_.ok, scene_.fit());
        }
        const TimelineStep step = timeline_.advance(t);
        // At the end, failure_ takes the scene's error (empty when there was none), and the loop
        // stops with the timeline's status.
        if (step.end) {
            failure_ = scene_.error;
            status_ = step.status;
            break;
        }
        if (step.greetingBegun) speak();
        if (step.coverFrame >= 0) {
            cover_.gif.composeUpTo(step.coverFrame, &gifCanvas_);
            paintCover();
        }
        // During the fade the greeting is painted afresh from base at each step; when it is done
        // the cover images are freed, since they are no longer shown.
        if (step.fading) {
            Image greeting = scene_.base;
            paintText(greeting, scene_.base, scene_, timeline_.offset(), timeline_.scrolling());
            if (step.fadeDone) {
                frame_ = std::move(greeting);
                coverFrame_ = Image();
                coverBase_ = Image();
                gifCanvas_ = Image();
            } else {
                CrossFade(coverFrame_, greeting, step.fadeStep, &frame_);
            }
            x_.put(frame_, 0, 0, W, H);
        } else if (step.scrolled) {
            repaintText();
        }
        XFlush(x_.dpy);
        // waitpid returns nonzero once an opener has exited or cannot be waited for, and either
        // way it is dropped.
        for (auto it = openers_.begin(); it != openers_.end();)
            it = waitpid(*it, nullptr, WNOHANG) != 0 ? openers_.erase(it) : it + 1;

        // Sleep until the next thing to do.
        const double next = timeline_.wakeAt(t);
        pollfd fds[3] = {{xfd, POLLIN, 0}, {wake_[0], POLLIN, 0}, {socket_, POLLIN, 0}};
        // Milliseconds until the timeline's next wake, rounded up and at least 0: 12.3 ms ahead
        // gives 13.
        const int timeout = std::max(0, int(std::ceil((next - now()) * 1000)));
        // Events already read into Xlib's queue would not wake poll, so they are handled first.
        if (XPending(x_.dpy)) continue;
        if (poll(fds, 3, timeout) > 0) {
            if (fds[1].revents & POLLIN) {
                char buf[16];
                ssize_t n;
                // Drains every wake byte; the nonblocking read stops when the pipe is empty, and
                // any byte 2 means a signal asked to quit.
                while ((n = read(wake_[0], buf, sizeof buf)) > 0)
                    for (ssize_t i = 0; i < n; ++i)
                        if (buf[i] == 2) quit_ = true;  // a signal
            }
            if (fds[2].revents & POLLIN && velmora::AcceptCloseRequest(socket_)) quit_ = true;
        }
    }
    // The window is unmapped here; the display and window are freed by X's destructor.
    XUnmapWindow(x_.dpy, x_.win);
    XFlush(x_.dpy);
    return status_;
}

// ---- the message window ---------------------------------------------------------------------

}  // namespace

// The inner scope destroys the card window, its socket and its sound before the message window
// opens.
int RunCardWindow(const LoadedCard& card, const WindowSettings& settings) {
    int status = 0;
    std::string failure;
    {
        CardWindow w(card, settings);
        status = w.run();
        failure = w.failure();
    }  // the card's window is gone before the message shows
    if (!failure.empty()) ShowMessageWindow(settings.title, "This card cannot be shown.", failure);
    return status;
}

void ShowMessageWindow(const std::string& title, const std::string& heading, const std::string& detail) {
    // The message also goes to stderr, so it is seen even without a display.
    std::fprintf(stderr, "%s: %s %s\n", title.c_str(), heading.c_str(), detail.c_str());
    X x;
    if (!x.open()) return;
    TextRenderer bold, text;
    const double dpi = x.dpi;
    bold.open(FontRequest{"sans-serif", 11.5 * dpi / 72.0, true, false});
    text.open(FontRequest{"sans-serif", 10 * dpi / 72.0, false, false});
    // Width is 40 line heights, kept within 420..560 pixels.
    const int W = std::max(420, std::min(560, int(40 * text.lineHeight())));
    const int textX = 72, textW = W - textX - 24;
    std::vector<TextLine> lines = text.wrap({DecodeCardText(detail)}, textW);
    std::vector<TextLine> head = bold.wrap({DecodeCardText(heading)}, textW);
    const int buttonH = std::max(30, text.lineHeight() + 12);
    // Height: 24 top margin, the heading lines, an 8-pixel gap, the detail lines, 24 more, the
    // button and a 16-pixel bottom margin.
    const int H = 24 + int(head.size()) * bold.lineHeight() + 8 + int(lines.size()) * text.lineHeight() + 24 + buttonH + 16;

    Image img(W, H, 0xFFF7F7F8);
    // A round red mark with an exclamation point.
    FillRoundedRect(img, 22, 24, 34, 34, 17, 0xD93025, 255);
    FillRoundedRect(img, 37, 31, 4, 13, 2, 0xFFFFFF, 255);
    FillRoundedRect(img, 37, 47, 4, 4, 2, 0xFFFFFF, 255);
    int y = 24;
    for (const auto& l : head) {
        Mask m{textW, bold.lineHeight(), std::vector<uint8_t>(size_t(textW) * size_t(bold.lineHeight()), 0), {}};
        // Start alignment puts right-to-left lines against the right edge.
        bold.draw(m, LineStart(l, bold.measure(l), textW, Align::Start), bold.ascent(), l);
        PaintMask(img, m, textX, y, 0x202124, 0, H);
        y += bold.lineHeight();
    }
    y += 8;
    for (const auto& l : lines) {
        Mask m{textW, text.lineHeight(), std::vector<uint8_t>(size_t(textW) * size_t(text.lineHeight()), 0), {}};
        text.draw(m, LineStart(l, text.measure(l), textW, Align::Start), text.ascent(), l);
        PaintMask(img, m, textX, y, 0x3C4043, 0, H);
        y += text.lineHeight();
    }
    const int bw = 88, bx = W - bw - 20, by = H - buttonH - 16;
    FillRoundedRect(img, bx, by, bw, buttonH, 6, 0x1A73E8, 255);
    {
        const std::u32string ok = U"OK";
        const int tw = bold.measure(ok);
        // The mask is 2 pixels wider than the measured text; the text is then centred in the
        // button.
        Mask m{tw + 2, bold.lineHeight(), std::vector<uint8_t>(size_t(tw + 2) * size_t(bold.lineHeight()), 0), {}};
        bold.draw(m, 0, bold.ascent(), ok);
        PaintMask(img, m, bx + (bw - tw) / 2, by + (buttonH - bold.lineHeight()) / 2, 0xFFFFFF, 0, H);
    }

    x.create(std::max(0, (x.screenWidth() - W) / 2), std::max(0, (x.screenHeight() - H) / 2), W, H, title, false);
    XMapWindow(x.dpy, x.win);
    XFlush(x.dpy);
    // A damaged preview still closes when the maker asks for the next one.
    const int sock = velmora::ListenCardSocket(title);
    bool done = false;
    while (!done) {
        // Polls only when Xlib's queue is empty, waiting without limit; a close request on the
        // socket ends the window at once.
        if (!XPending(x.dpy)) {
            pollfd fds[2] = {{ConnectionNumber(x.dpy), POLLIN, 0}, {sock, POLLIN, 0}};
            if (poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN) && velmora::AcceptCloseRequest(sock)) break;
            if (!XPending(x.dpy)) continue;
        }
        XEvent e;
        XNextEvent(x.dpy, &e);
        switch (e.type) {
        case Expose: x.put(img, e.xexpose.x, e.xexpose.y, e.xexpose.width, e.xexpose.height); break;
        case ButtonPress:
            // Only a click inside the button closes the window.
            if (e.xbutton.x >= bx && e.xbutton.x < bx + bw && e.xbutton.y >= by && e.xbutton.y < by + buttonH) done = true;
            break;
        case MotionNotify: {
            const bool over = e.xmotion.x >= bx && e.xmotion.x < bx + bw && e.xmotion.y >= by && e.xmotion.y < by + buttonH;
            x.showHand(over);
            break;
        }
        case KeyPress: {
            const KeySym k = XLookupKeysym(&e.xkey, 0);
            if (k == XK_Escape || k == XK_Return || k == XK_KP_Enter || k == XK_space) done = true;
            break;
        }
        case ClientMessage:
            if (e.xclient.message_type == x.wmProtocols && Atom(e.xclient.data.l[0]) == x.wmDelete) done = true;
            break;
        default: break;
        }
    }
    // The socket is closed whichever way the window ended.
    velmora::CloseCardSocket(sock, title);
}

}  // namespace card
