#include "CardTimeline.h"

#include "CardLook.h"

#include <algorithm>

namespace card {

TimelineOptions TimelineOptionsFor(const LoadedCard& card) {
    const auto& o = card.layout.options;
    return TimelineOptions{o.ManualShow, double(card.autoShowSeconds()), o.GreetingScrolling, card.scrollSpeed()};
}

void CardTimeline::coverShown(double t, const GifAnimation* animated) {
    gif_ = animated;
    if (!gif_) return;
    gifFrame_ = 0;
    gifLoopsLeft_ = gif_->loops();
    nextGifAt_ = t + gif_->delayMs(0) / 1000.0;
}

void CardTimeline::startCounting(double t) {
    if (!options_.manualShow) autoShowAt_ = t + options_.autoShowSeconds;
}

void CardTimeline::sceneMade(bool ok, const GreetingFit& fit) {
    sceneMade_ = true;
    sceneOk_ = ok;
    fit_ = fit;
}

bool CardTimeline::askGreeting(double t) {
    if (shown_) return false;
    wanted_ = true;
    if (!sceneMade_ || !sceneOk_) return false;  // shown as soon as the worker is done
    begin(t);
    return true;
}

void CardTimeline::begin(double t) {
    wanted_ = false;
    shown_ = true;
    fadeStart_ = t;
    scrolling_ = options_.scrolling && fit_.hasText;
    offset_ = scrolling_ ? fit_.boxHeight  // the text rises into the box from below
                         : std::max(0, (fit_.boxHeight - fit_.textHeight) / 2);
    pxPerSecond_ = ScrollPixelsPerSecond(options_.scrollSpeed, fit_.lineHeight);
    nextScrollAt_ = t + 1.0 / pxPerSecond_;
}

bool CardTimeline::wheel(bool up) {
    if (!shown_ || scrolling_ || fadeStart_ >= 0 || fit_.textHeight <= fit_.boxHeight) return false;
    const int next = std::clamp(offset_ + fit_.lineHeight * (up ? 1 : -1), std::min(0, fit_.boxHeight - fit_.textHeight), 0);
    if (next == offset_) return false;
    offset_ = next;
    return true;
}

TimelineStep CardTimeline::advance(double t) {
    TimelineStep s;
    if (sceneMade_ && !sceneOk_) {
        s.end = true;
        s.status = 1;
        return s;
    }
    if (sceneMade_ && wanted_ && !shown_) {
        begin(t);
        s.greetingBegun = true;
    }
    if (autoShowAt_ >= 0 && t >= autoShowAt_) {
        autoShowAt_ = -1;
        if (askGreeting(t)) s.greetingBegun = true;
    }
    if (gif_ && !shown_ && t >= nextGifAt_) {
        int next = gifFrame_ + 1;
        if (next >= gif_->frameCount()) next = gif_->loops() == 0 || --gifLoopsLeft_ > 0 ? 0 : -1;
        if (next >= 0) {
            gifFrame_ = next;
            s.coverFrame = next;
            nextGifAt_ = t + gif_->delayMs(next) / 1000.0;
        } else {
            nextGifAt_ = 1e300;  // its last loop is over: the last frame stays
        }
    }
    if (fadeStart_ >= 0) {
        const double k = (t - fadeStart_) / CrossFadeSeconds;
        s.fading = true;
        if (k >= 1) {
            s.fadeDone = true;
            fadeStart_ = -1;
        } else {
            s.fadeStep = CrossFadeStep(k);
        }
    } else if (shown_ && scrolling_ && t >= nextScrollAt_) {
        // One pixel a step, the steps timed by the speed: smooth at every speed.
        const int steps = std::min(8, int((t - nextScrollAt_) * pxPerSecond_) + 1);
        offset_ -= steps;
        if (offset_ < -fit_.textHeight) offset_ = fit_.boxHeight;
        nextScrollAt_ += steps / pxPerSecond_;
        if (nextScrollAt_ < t - 0.2) nextScrollAt_ = t + 1.0 / pxPerSecond_;
        s.scrolled = true;
    }
    return s;
}

double CardTimeline::wakeAt(double t) const {
    double next = t + 0.5;
    if (autoShowAt_ >= 0) next = std::min(next, autoShowAt_);
    if (gif_ && !shown_) next = std::min(next, nextGifAt_);
    if (fadeStart_ >= 0) next = t + 0.016;
    else if (shown_ && scrolling_) next = std::min(next, nextScrollAt_);
    return next;
}

}  // namespace card
