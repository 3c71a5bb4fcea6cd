// The card player for Windows ("CardWindows.dat"). A card is this program with the card's
// content appended: it finds the content through the trailer at the end of its own file and
// shows the card.
//
//   "Card Anna.exe"                 shows the card
//   "Card Anna.exe" --check         test mode: loads, decodes and validates every block of
//   CardWindows.dat --check FILE    its own file (or FILE) without a display or sound, prints
//                                   one line per block and exits with the status of Check.h
//
// A GUI program: from a command prompt, "start /wait" (or a pipe) lets the prompt wait for it
// and read its exit status.

#include "AcmVoice.h"
#include "CardSource.h"
#include "CardWindow.h"
#include "Check.h"
#include "WinFiles.h"

#include <cstdio>
#include <string>
#include <vector>
#include <windows.h>
#include <shellapi.h>

using namespace card;

namespace {

// The per-monitor scaling of Windows 8.1 and later, where the system has it; else the
// system-wide awareness of Vista and later. Without either, Windows would stretch the card's
// pictures blurry on a high-resolution screen.
void becomeDpiAware() {
    if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
        using Context = BOOL(WINAPI*)(HANDLE);
        if (auto set = reinterpret_cast<Context>(reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDpiAwarenessContext"))))
            if (set(HANDLE(-4) /* per monitor v2 */)) return;
        using Aware = BOOL(WINAPI*)();
        if (auto set = reinterpret_cast<Aware>(reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDPIAware")))) set();
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> args;
    for (int i = 1; wargv && i < argc; ++i) args.emplace_back(wargv[i]);
    if (wargv) LocalFree(wargv);

    bool check = false;
    std::wstring file;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        if (a == L"--decode-voice") {
            return RunVoiceDecoder();
        } else if (a == L"--check") {
            check = true;
            if (i + 1 < args.size()) file = args[++i];
        } else if (a == L"--help" || a == L"-h" || a == L"/?") {
            AttachCallerOutput();
            std::printf("usage: \"Card <name>.exe\" [--check [FILE]]\n"
                        "Shows the card this program carries. --check loads, decodes and validates every block\n"
                        "of the card (or of FILE) without a display, prints one line per block and exits with\n"
                        "0 ok, 1 not a card, 2 damaged layout, 3 a block does not decode, 4 plays without voice.\n");
            std::fflush(stdout);
            return 0;
        }
        // Anything else (what a shell or file manager adds) is ignored: a card shows itself.
    }

    const std::wstring self = SelfPath();
    const std::wstring path = file.empty() ? self : file;
    // The window's title is the card's file name without its extension.
    const size_t slash = self.find_last_of(L"\\/");
    const std::string title =
        CardTitleFromPath(Narrow(self.empty() ? std::wstring(L"Card") : self.substr(slash == std::wstring::npos ? 0 : slash + 1)));
    std::vector<unsigned char> bytes;
    std::string error;
    const bool read = !path.empty() && ReadFileBytes(Narrow(path).c_str(), &bytes, &error);
    if (!read && error.empty()) error = "the player cannot find its own file";

    if (check) {
        AttachCallerOutput();
        if (!read) {
            std::printf("card: FAILED (%s)\n", error.c_str());
            std::fflush(stdout);
            return CheckMalformed;
        }
        CheckSettings settings;
        settings.voiceNeedsModule = false;  // Windows' own codec decodes the voice
        const int status = CheckCardBytes(std::move(bytes), settings, stdout);
        std::fflush(stdout);
        return status;
    }

    becomeDpiAware();
    if (!read) {
        ShowMessageWindow(title, "This card cannot be shown.", "The card cannot be read: " + error + ".", true);
        return 1;
    }
    LoadedCard loaded;
    CardLayoutError kind = CardLayoutError::None;
    if (!LoadCard(std::move(bytes), &loaded, &error, &kind)) {
        if (kind == CardLayoutError::NotACard) {
            ShowMessageWindow(title, "This is the card player, not a card.",
                              "It shows a greeting card when it is part of one. Open a card file "
                              "(\"Card <name>.exe\") to see the card.",
                              false);
            return 2;
        }
        ShowMessageWindow(title, "This card cannot be shown.", "The card is damaged or incomplete (" + error + ").", true);
        return 1;
    }
    return RunCardWindow(loaded, title);
}
