#include "CardSource.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace card {

int LoadedCard::autoShowSeconds() const { return std::clamp(layout.options.AutoShowTime, 0, 9999); }

int LoadedCard::blendLevel() const {
    // A level near 0 would make the card invisible, and a window nobody can see cannot be
    // closed either: the faintest card stays at a tenth.
    return std::clamp(layout.options.BlendLevel, 26, 255);
}

int LoadedCard::scrollSpeed() const { return std::clamp(layout.options.GreetingSpeed, 1, 10); }

int LoadedCard::fontPoints() const { return std::clamp(layout.font.size, 4, 160); }

#ifndef _WIN32
// The Windows player reads its file with Windows' own calls (windows/WinFiles.cpp).
bool ReadFileBytes(const char* path, std::vector<unsigned char>* out, std::string* error) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = std::string("cannot open the card: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = "the card is not a regular file";
        return false;
    }
    if (st.st_size > MaxCardBytes) {
        close(fd);
        *error = "the file is too large for a card";
        return false;
    }
    out->resize(size_t(st.st_size));
    size_t done = 0;
    while (done < out->size()) {
        const ssize_t n = pread(fd, out->data() + done, out->size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    close(fd);
    // A file that shrank while it was read is taken as it was read; the layout check decides.
    out->resize(done);
    return true;
}
#endif

bool LoadCard(std::vector<unsigned char> bytes, LoadedCard* card, std::string* error, CardLayoutError* kind) {
    card->bytes = std::move(bytes);
    if (!velmora::ParseCardLayout(card->bytes, &card->layout, error, kind)) return false;
    const Bytes text = card->block(card->layout.text);
    std::vector<std::string_view> lines =
        velmora::SplitCardTextLines(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    // The layout guarantees the face name and the link as the last two lines.
    card->link = std::string(lines.back());
    lines.pop_back();
    card->faceName = std::string(lines.back());
    lines.pop_back();
    card->greeting.assign(lines.begin(), lines.end());
    return true;
}

std::string CardTitleFromPath(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    const std::string deleted = " (deleted)";  // how /proc names a running file replaced on disk
    if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
        name.resize(name.size() - deleted.size());
    // Only a short extension of letters and digits is one: "Card J.R. Smith" keeps its dots.
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot - 1 >= 1 && name.size() - dot - 1 <= 4 &&
        std::all_of(name.begin() + long(dot) + 1, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        name.resize(dot);
    return name;
}

std::u32string DecodeCardText(const std::string& s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int len = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            len = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        }
        bool ok = len > 0 && i + size_t(len) <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((d & 0xC0) != 0x80) ok = false;
            cp = cp << 6 | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are not UTF-8.
        static const char32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out.push_back(c);  // Latin-1
            ++i;
            continue;
        }
        out.push_back(cp);
        i += size_t(len);
    }
    return out;
}

}  // namespace card
