#include "Check.h"

#include "Midi.h"
#include "Pictures.h"
#include "Synth.h"
#include "VoiceModule.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cmath>

namespace card {

namespace {

__attribute__((format(printf, 2, 3))) void say(FILE* f, const char* fmt, ...) {
    if (!f) return;
    va_list args;
    va_start(args, fmt);
    std::vfprintf(f, fmt, args);
    va_end(args);
}

// Pictures are decoded as the window would show them: fitted to a large screen.
constexpr Size ShowSize{1920, 1200};

}  // namespace

int CheckCard(const LoadedCard& card, const CheckSettings& settings, FILE* out) {
    const CardLayout& l = card.layout;
    int status = CheckOk;
    auto worst = [&](int s) {
        if (status == CheckOk || (s != CheckNoVoice && status == CheckNoVoice)) status = s;
    };
    say(out, "stub: %lld bytes\n", static_cast<long long>(l.stubSize));

    // Cover: JPEG or GIF.
    {
        CoverPicture cover;
        std::string error;
        if (DecodeCover(card.block(l.cover), l.coverType, ShowSize, &cover, &error)) {
            if (cover.animated) {
                Image canvas;
                for (int i = 0; i < cover.gif.frameCount(); ++i) cover.gif.composeUpTo(i, &canvas);
                say(out, "cover: GIF %dx%d, %d frames\n", cover.gif.width(), cover.gif.height(), cover.gif.frameCount());
            } else {
                Size full{};
                std::string ignored;
                if (!LooksLikeGif(card.block(l.cover)) && JpegSize(card.block(l.cover), &full, &ignored))
                    say(out, "cover: JPEG %dx%d\n", full.width, full.height);
                else
                    say(out, "cover: GIF %dx%d, 1 frame\n", cover.still.width, cover.still.height);
            }
        } else {
            say(out, "cover: FAILED (%s)\n", error.c_str());
            worst(CheckBadBlock);
        }
    }
    // Background: always a JPEG.
    {
        Image bg;
        Size full{};
        std::string error;
        if (JpegSize(card.block(l.background), &full, &error) && DecodeJpeg(card.block(l.background), ShowSize, &bg, &error)) {
            say(out, "background: JPEG %dx%d\n", full.width, full.height);
        } else {
            say(out, "background: FAILED (%s)\n", error.c_str());
            worst(CheckBadBlock);
        }
    }
    // Text and options.
    {
        size_t chars = 0;
        for (const std::string& line : card.greeting)
            for (unsigned char c : line) chars += (c & 0xC0) != 0x80;
        say(out, "text: %zu lines, %zu characters, face \"%s\", link \"%s\"\n", card.greeting.size(), chars,
            card.faceName.c_str(), card.link.c_str());
        const velmora::CardOptions& o = l.options;
        say(out,
            "options: ManualShow=%d AutoShowTime=%d Lock=%d LinkToURL=%d AlphaBlend=%d BlendLevel=%d "
            "GreetingScrolling=%d GreetingSpeed=%d\n",
            int(o.ManualShow), int(o.AutoShowTime), int(o.Lock), int(o.LinkToURL), int(o.AlphaBlend), int(o.BlendLevel),
            int(o.GreetingScrolling), int(o.GreetingSpeed));
        say(out, "font: %d pt%s%s%s%s colour 0x%08X\n", int(l.font.size), l.font.bold ? " bold" : "",
            l.font.italic ? " italic" : "", l.font.underline ? " underline" : "", l.font.strikeout ? " strikeout" : "",
            unsigned(l.font.color));
    }
    // Music: parsed, then played through the synthesizer for a while.
    if (!l.music.present || l.music.size == 0) {
        say(out, "music: none\n");
    } else {
        MidiSong song;
        std::string error;
        if (!ParseMidi(card.block(l.music), &song, &error)) {
            say(out, "music: FAILED (%s)\n", error.c_str());
            worst(CheckBadBlock);
        } else {
            Sequencer seq(song, OutputRate, false);
            std::vector<float> buf(2 * 1024);
            float peak = 0;
            const int64_t total = int64_t(std::min(song.length + 1.0, settings.musicSeconds) * OutputRate);
            for (int64_t done = 0; done < total; done += 1024) {
                if (!seq.render(buf.data(), 1024)) break;
                for (float s : buf) peak = std::max(peak, std::fabs(s));
            }
            say(out, "music: MIDI format %d, %d tracks, %d notes, %.1f s, peak %.3f\n", song.format, song.tracks,
                song.noteCount, song.length, double(peak));
        }
    }
    // Voice: the module must be ours, start, and decode the whole greeting.
    if (!l.voice.present || l.voice.size == 0) {
        say(out, "voice: none\n");
    } else if (settings.voiceNeedsModule && !ModuleIsGenuine(card.block(l.module), settings.moduleDigest)) {
        say(out, "voice: FAILED (the voice module is damaged or not this player's)\n");
        worst(CheckNoVoice);
    } else if (!settings.runModule) {
        say(out, "voice: %lld bytes, module not run\n", static_cast<long long>(l.voice.size));
    } else {
        VoiceDecoder decoder;
        std::string error;
        if (!decoder.start(card.block(l.module), card.block(l.voice), &error)) {
            say(out, "voice: FAILED (%s)\n", error.c_str());
            worst(CheckNoVoice);
        } else {
            // Decoding runs far faster than playing; a module that stalls is given up on.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            std::vector<float> sink;
            bool timedOut = false;
            while (decoder.read(&sink, 1 << 16, 100)) {
                sink.clear();
                if (std::chrono::steady_clock::now() > deadline) {
                    timedOut = true;
                    decoder.stop();
                    break;
                }
            }
            const bool clean = !timedOut && decoder.exitedCleanly();
            if (decoder.failed() || !clean || decoder.parser().inputFrames() == 0) {
                say(out, "voice: FAILED (%s)\n", timedOut ? "the module stalled" : "the voice greeting does not decode");
                worst(CheckNoVoice);
            } else {
                say(out, "voice: MP3 %.2f s\n", decoder.parser().seconds());
            }
        }
    }
    say(out, "result: %s\n", status == CheckOk ? "ok" : status == CheckNoVoice ? "plays without voice" : "bad block");
    return status;
}

int CheckCardBytes(std::vector<unsigned char> bytes, const CheckSettings& settings, FILE* out) {
    LoadedCard card;
    std::string error;
    CardLayoutError kind = CardLayoutError::None;
    if (!LoadCard(std::move(bytes), &card, &error, &kind)) {
        say(out, "card: FAILED (%s)\n", error.c_str());
        return kind == CardLayoutError::NotACard ? CheckNotACard : CheckMalformed;
    }
    return CheckCard(card, settings, out);
}

}  // namespace card
