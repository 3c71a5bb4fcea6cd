#pragma once
// What the card does when, whatever system shows it: the animated cover's frames and loops,
// the greeting on a click or after the card's time (once the worker has made its scene, and
// at once if it was asked for before), the cross-fade from the cover and the greeting's
// scrolling. Both players drive one of these from their window loop: they hand it the time
// and the recipient's asks and draw what it says, so a card keeps the same pace on Linux and
// Windows. It reads no clock and draws nothing.

#include "CardSource.h"
#include "Pictures.h"

namespace card {

// The card's settings the timeline follows.
struct TimelineOptions {
    bool manualShow = true;    // the greeting waits to be asked for
    double autoShowSeconds = 0;  // else it shows after this long
    bool scrolling = false;    // the greeting scrolls by itself...
    int scrollSpeed = 1;       // ...at this speed (1..10)
};
TimelineOptions TimelineOptionsFor(const LoadedCard& card);

// The greeting's text as its scene laid it out in the message box.
struct GreetingFit {
    int boxHeight = 0;
    int textHeight = 0;
    int lineHeight = 20;
    bool hasText = false;  // false where no font could be had: the picture shows alone
};

// What the window does after a step.
struct TimelineStep {
    bool end = false;  // the greeting's scene could not be made: the card ends with status
    int status = 0;
    bool greetingBegun = false;  // the greeting began to show: its voice speaks now
    int coverFrame = -1;         // the animated cover's frame to compose and show, or -1
    bool fading = false;         // the cross-fade goes on: blend cover and greeting at fadeStep,
    int fadeStep = 0;            // 0..256 (CrossFadeStep),
    bool fadeDone = false;       // or, now it is over, show the greeting alone and drop the cover
    bool scrolled = false;       // the text moved by itself: paint it again at offset()
};

class CardTimeline {
public:
    explicit CardTimeline(const TimelineOptions& options) : options_(options) {}

    // The cover's first frame is up at t; animated (null for a still cover) must outlive the
    // timeline.
    void coverShown(double t, const GifAnimation* animated);
    // The card's time (AutoShowTime) counts from t.
    void startCounting(double t);

    // Whether the worker's scene is still to be handed over.
    bool waitingForScene() const { return !sceneMade_; }
    // The worker has made the scene (and is joined); one that failed ends the card at the next step.
    void sceneMade(bool ok, const GreetingFit& fit);

    // A click, Space or Enter asks for the greeting at t. True when it begins now; asked for
    // before the scene is made, it begins in the step after it is.
    bool askGreeting(double t);
    // The wheel over a long greeting that does not scroll by itself: a line up or down. True
    // when the text moved.
    bool wheel(bool up);

    // Everything due at t.
    TimelineStep advance(double t);
    // When the step after one at t is due.
    double wakeAt(double t) const;

    bool greetingShown() const { return shown_; }
    bool scrolling() const { return scrolling_; }
    // Rows from the box's top to the text's first row (negative once it has scrolled up).
    int offset() const { return offset_; }

private:
    void begin(double t);

    TimelineOptions options_;
    const GifAnimation* gif_ = nullptr;
    int gifFrame_ = 0, gifLoopsLeft_ = 0;
    double nextGifAt_ = 0;

    bool sceneMade_ = false, sceneOk_ = false;
    GreetingFit fit_;
    bool wanted_ = false, shown_ = false;
    double autoShowAt_ = -1, fadeStart_ = -1;
    bool scrolling_ = false;
    int offset_ = 0;
    double pxPerSecond_ = 20, nextScrollAt_ = 0;
};

}  // namespace card
