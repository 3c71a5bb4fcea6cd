#include "CardShow.h"

namespace card {

bool LookOverCard(const LoadedCard& card, CoverPicture* cover, Size* natural, MidiSong* song, bool* haveSong,
                  std::string* failure) {
    const CardLayout& l = card.layout;
    const Bytes coverBytes = card.block(l.cover);
    std::string error;
    if (LooksLikeGif(coverBytes)) {
        if (!cover->gif.load(coverBytes, &error)) *failure = "The cover picture is damaged: " + error + ".";
        *natural = {cover->gif.width(), cover->gif.height()};
        cover->animated = cover->gif.frameCount() > 1;
    } else if (!JpegSize(coverBytes, natural, &error)) {
        *failure = "The cover picture is damaged: " + error + ".";
    }
    Size bgSize{};
    if (failure->empty() && !JpegSize(card.block(l.background), &bgSize, &error))
        *failure = "The greeting's background picture is damaged: " + error + ".";
    if (failure->empty() && l.music.present && l.music.size > 0) {
        if (!ParseMidi(card.block(l.music), song, &error)) *failure = "The card's music is damaged: " + error + ".";
        else *haveSong = true;
    }
    return failure->empty();
}

bool DecodeFirstCover(const LoadedCard& card, Size window, CoverPicture* cover, Image* gifCanvas, std::string* failure) {
    const Bytes coverBytes = card.block(card.layout.cover);
    std::string error;
    if (cover->animated) {
        *gifCanvas = Image();
        cover->gif.composeUpTo(0, gifCanvas);
    } else if (LooksLikeGif(coverBytes)) {
        cover->gif.composeUpTo(0, &cover->still);
    } else if (!DecodeJpeg(coverBytes, window, &cover->still, &error)) {
        *failure = "The cover picture is damaged: " + error + ".";
        return false;
    }
    return true;
}

bool DecodeGreetingBase(const LoadedCard& card, int W, int H, Image* base, std::string* failure) {
    Image bg;
    std::string error;
    if (!DecodeJpeg(card.block(card.layout.background), Size{W, H}, &bg, &error)) {
        *failure = "The greeting's background picture is damaged: " + error + ".";
        return false;
    }
    *base = ResizeToFill(bg, W, H);
    return true;
}

}  // namespace card
