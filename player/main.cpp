// The card player ("Card.dat"). A card is this program with the card's content appended: it
// finds the content through the trailer at the end of its own file and shows the card.
//
//   "Card Anna.exe"                 shows the card
//   "Card Anna.exe" --check         test mode: loads, decodes and validates every block of
//   Card.dat --check FILE           its own file (or FILE) without a display or sound, prints
//                                   one line per block and exits with the status of Check.h

#include "CardSource.h"
#include "Check.h"
#include "ModuleDigest.h"
#include "Window.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The running program's own file. /proc knows it exactly; without /proc (a bare chroot) the
// name it was started by is the best there is.
std::string nameStartedBy(const char* argv0) {
    if (argv0 && std::strchr(argv0, '/')) return argv0;
    if (argv0 && *argv0) {
        if (const char* path = std::getenv("PATH")) {
            std::string dirs(path);
            size_t start = 0;
            while (start <= dirs.size()) {
                size_t end = dirs.find(':', start);
                if (end == std::string::npos) end = dirs.size();
                const std::string candidate = (end > start ? dirs.substr(start, end - start) : ".") + "/" + argv0;
                if (access(candidate.c_str(), X_OK) == 0) return candidate;
                start = end + 1;
            }
        }
    }
    return {};
}

std::string selfPath() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// What the bytes were read from: the deleted-file marker /proc adds is not part of the name.
std::string openablePath(const std::string& path) {
    const std::string deleted = " (deleted)";
    if (access(path.c_str(), R_OK) != 0 && path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        return "/proc/self/exe";
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    bool check = false;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--check") {
            check = true;
            if (i + 1 < argc) file = argv[++i];
        } else if (a == "--help" || a == "-h") {
            std::printf("usage: %s [--check [FILE]]\n"
                        "Shows the card this program carries. --check loads, decodes and validates every block\n"
                        "of the card (or of FILE) without a display, prints one line per block and exits with\n"
                        "0 ok, 1 not a card, 2 damaged layout, 3 a block does not decode, 4 plays without voice.\n",
                        argv[0]);
            return 0;
        }
        // Anything else (a file manager's extra arguments) is ignored: a card shows itself.
    }

    // The card is this program's file; started through the dynamic loader (as a card without
    // execute bits can be), that file is the loader and the card is the name it was given.
    std::vector<std::string> candidates;
    if (!file.empty()) {
        candidates.push_back(file);
    } else {
        if (std::string self = selfPath(); !self.empty()) candidates.push_back(self);
        if (std::string named = nameStartedBy(argc > 0 ? argv[0] : nullptr); !named.empty()) candidates.push_back(named);
    }
    std::string self, error;
    std::vector<unsigned char> bytes;
    for (const std::string& c : candidates) {
        std::string why;
        std::vector<unsigned char> b;
        if (!card::ReadFileBytes(openablePath(c).c_str(), &b, &why)) {
            if (error.empty()) error = why;
            continue;
        }
        velmora::CardLayout layout;
        velmora::CardLayoutError kind = velmora::CardLayoutError::None;
        const bool looksLikeCard =
            velmora::ParseCardLayout(b, &layout, nullptr, &kind) || kind == velmora::CardLayoutError::Malformed;
        if (self.empty() || looksLikeCard) {
            self = c;
            bytes = std::move(b);
            error.clear();
        }
        if (looksLikeCard) break;
    }
    const std::string title = card::CardTitleFromPath(self.empty() ? std::string("Card") : self);
    if (self.empty()) {
        if (error.empty()) error = "the player cannot find its own file";
        if (check) {
            std::printf("card: FAILED (%s)\n", error.c_str());
            return card::CheckMalformed;
        }
        card::ShowMessageWindow(title, "This card cannot be shown.", "The card cannot be read: " + error + ".");
        return 1;
    }

    if (check) {
        card::CheckSettings settings;
        settings.moduleDigest = card::VoiceModuleDigest;
        const int status = card::CheckCardBytes(std::move(bytes), settings, stdout);
        std::fflush(stdout);
        return status;
    }

    card::LoadedCard loaded;
    velmora::CardLayoutError kind = velmora::CardLayoutError::None;
    if (!card::LoadCard(std::move(bytes), &loaded, &error, &kind)) {
        if (kind == velmora::CardLayoutError::NotACard) {
            card::ShowMessageWindow(title, "This is the card player, not a card.",
                                    "It shows a greeting card when it is part of one. Open a card file "
                                    "(\"Card <name>.exe\") to see the card.");
            return 2;
        }
        card::ShowMessageWindow(title, "This card cannot be shown.", "The card is damaged or incomplete (" + error + ").");
        return 1;
    }
    card::WindowSettings settings{title, card::VoiceModuleDigest};
    return card::RunCardWindow(loaded, settings);
}
