#pragma once
// The web card: one self-contained HTML file that plays the same card as the program card in any
// browser, on a desktop or a phone, with everything inside it and nothing fetched from anywhere.

#include "CardFile.h"

#include <QString>
#include <cstdint>

namespace velmora {

struct WebCardResult {
    QString error;          // why no card was written; empty on success
    qint64 fileSize = 0;    // bytes written
    int64_t tuneMs = -1;    // length of the rendered tune, -1 without music
    bool tuneCut = false;   // the tune was longer than a card plays and was cut
};

// Writes the web card of the inputs WriteCardFile takes (the stub and module paths are not
// needed and not read) to htmlPath, atomically: the file is the whole new card or untouched.
// Fails, writing nothing, where WriteCardFile fails for a missing input (a picture, or music or
// voice that is included), and also for a picture that cannot be decoded or music that is no
// MIDI file. Never throws.
bool WriteWebCard(const CardInputs& in, const QString& htmlPath, WebCardResult* result = nullptr);

// The web card beside a program card: "Card Anna.exe" -> "Card Anna.html".
QString WebCardPathFor(const QString& programCardPath);

}  // namespace velmora
