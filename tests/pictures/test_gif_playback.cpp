// The viewer's GIF animation: what each frame is drawn on, given the disposal of the frames
// before it, and how long each frame stays.

#include "pictures/GifPlayback.h"

#include <gtest/gtest.h>
#include <string>

using namespace velmora;

namespace {

// One-row pictures; each pixel is named by a letter: r, g, b for the frame colours, '.' for the
// background, and in a frame 't' for its transparent index.
constexpr uint32_t Background = 0x00808080u;

GifFrame Frame(const std::string& pixels, int disposal, bool control = true, int delay = 5) {
    GifFrame f;
    const size_t first = pixels.find_first_not_of(' ');
    const size_t last = pixels.find_last_not_of(' ');
    f.left = int32_t(first);
    f.top = 0;
    f.width = first == std::string::npos ? 0 : int32_t(last - first + 1);
    f.height = 1;
    f.palette.assign(256, 0);
    f.palette[0] = 0x000000FFu;  // red
    f.palette[1] = 0x0000FF00u;  // green
    f.palette[2] = 0x00FF0000u;  // blue
    for (int32_t x = 0; x < f.width; ++x) {
        const char c = pixels[first + size_t(x)];
        f.indexes.push_back(c == 'r' ? 0 : c == 'g' ? 1 : c == 'b' ? 2 : 3);
    }
    f.transparentIndex = pixels.find('t') != std::string::npos ? 3 : -1;
    f.disposal = disposal;
    f.delayCs = delay;
    f.hasControl = control;
    return f;
}

std::string Row(const PictureBitmap& b) {
    std::string s;
    for (int32_t x = 0; x < b.width; ++x) {
        const uint8_t* p = b.row(0) + size_t(x) * 3;
        s += p[2] == 255 ? 'r' : p[1] == 255 ? 'g' : p[0] == 255 ? 'b' : p[0] == 0x80 ? '.' : '?';
    }
    return s;
}

struct Case {
    const char* name;
    std::vector<GifFrame> frames;
    std::vector<std::string> shown;  // after each Step
};

}  // namespace

TEST(GifPlayback, FramesAreDrawnOnWhatTheirPredecessorsLeft) {
    const Case cases[] = {
        {"restore to background clears only the frame's own rectangle",
         {Frame("rrrr", 1), Frame(" g  ", 2), Frame("   b", 1)},
         {"rrrr", "rgrr", "r.rb"}},
        {"restore to previous draws over the picture and leaves it be",
         {Frame("rrrr", 1), Frame(" g  ", 3), Frame("  b ", 1)},
         {"rrrr", "rgrr", "rrbr"}},
        {"after a restore to background, restore to previous draws on the restored picture",
         {Frame("rrrr", 2), Frame(" g  ", 3), Frame("  b ", 1)},
         {"rrrr", ".g..", "..b."}},
        {"a frame without a control extension keeps the disposal before it",
         {Frame("rrrr", 2), Frame(" g  ", 0, false), Frame("  b ", 0, false)},
         {"rrrr", ".g..", "..b."}},
        {"transparent pixels show what lies beneath",
         {Frame("rrrr", 1), Frame("gtgt", 1)},
         {"rrrr", "grgr"}},
        {"every pass starts from the background",
         {Frame(" r  ", 1), Frame("  g ", 1)},
         {".r..", ".rg.", ".r.."}},
        {"frames without pixels are passed over",
         {Frame("r   ", 1), Frame("    ", 1), Frame(" g  ", 1)},
         {"r...", "rg..", "r..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto anim = std::make_shared<GifAnimation>();
        anim->width = 4;
        anim->height = 1;
        anim->background = Background;
        anim->frames = c.frames;
        GifPlayback playback(anim);
        ASSERT_TRUE(playback.ok());
        for (size_t k = 0; k < c.shown.size(); ++k) {
            ASSERT_GT(playback.Step(), 0);
            EXPECT_EQ(Row(playback.Shown()), c.shown[k]) << "after step " << k;
        }
    }
}

TEST(GifPlayback, FrameWaits) {
    struct {
        int delay;
        bool control;
        int wait;
    } cases[] = {{0, true, 33}, {2, true, 33}, {3, true, 33}, {10, true, 110}, {1000, true, 11000},
                 {5000, true, 11000}, {10, false, 110}};
    for (const auto& c : cases) {
        GifFrame f;
        f.delayCs = c.delay;
        f.hasControl = c.control;
        EXPECT_EQ(GifPlayback::FrameWait(f), c.wait) << c.delay << (c.control ? "" : " without control");
    }
}

TEST(GifPlayback, NothingToDrawEndsTheAnimation) {
    auto anim = std::make_shared<GifAnimation>();
    anim->width = 4;
    anim->height = 1;
    anim->frames = {Frame("    ", 1), Frame("    ", 1)};
    GifPlayback playback(anim);
    EXPECT_EQ(playback.Step(), -1);
}
