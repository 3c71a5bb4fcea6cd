#pragma once
// What either card window looks at before it appears, so that a damaged card is refused before
// anything shows, and the cover it shows first. The reasons are the ones the recipient reads.

#include "CardSource.h"
#include "Midi.h"
#include "Pictures.h"

#include <string>

namespace card {

// The cover (a GIF loaded whole, a JPEG measured), the background's size and the tune. Fills
// cover (animated when the GIF has more than one frame), its natural size and, where the card
// has music, song with haveSong; false with the reason in failure.
bool LookOverCard(const LoadedCard& card, CoverPicture* cover, Size* natural, MidiSong* song, bool* haveSong,
                  std::string* failure);

// The cover's first picture for a window of size: an animation's first frame on gifCanvas, else
// the still picture in cover->still. False with the reason in failure.
bool DecodeFirstCover(const LoadedCard& card, Size window, CoverPicture* cover, Image* gifCanvas, std::string* failure);

// The greeting's background filled to a W x H window, the base its scene is drawn on. False
// with the reason in failure.
bool DecodeGreetingBase(const LoadedCard& card, int W, int H, Image* base, std::string* failure);

}  // namespace card
