#include "WinFiles.h"

#include "CardSource.h"

#include <cstdio>
#include <vector>
#include <windows.h>

namespace card {

std::wstring Widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
    return out;
}

std::string Narrow(const std::wstring& s) {
    if (s.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring SelfPath() {
    // Long paths do not fit MAX_PATH: grow until the name fits.
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return std::wstring(buf.data(), n);
        if (buf.size() >= 32768) return {};
        buf.resize(buf.size() * 2);
    }
}

std::string Describe(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring w = text ? text : L"";
    if (text) LocalFree(text);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L'.')) w.pop_back();
    return w.empty() ? "error " + std::to_string(code) : Narrow(w);
}

bool ReadFileBytes(const char* path, std::vector<unsigned char>* out, std::string* error) {
    // The running card's own image is open for execution: share reading and deleting with it.
    HANDLE f = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        *error = "cannot open the card: " + Describe(GetLastError());
        return false;
    }
    LARGE_INTEGER size{};
    if (GetFileType(f) != FILE_TYPE_DISK || !GetFileSizeEx(f, &size)) {
        CloseHandle(f);
        *error = "the card is not a regular file";
        return false;
    }
    if (size.QuadPart > MaxCardBytes) {
        CloseHandle(f);
        *error = "the file is too large for a card";
        return false;
    }
    out->resize(size_t(size.QuadPart));
    size_t done = 0;
    while (done < out->size()) {
        DWORD got = 0;
        const DWORD want = DWORD(std::min<size_t>(out->size() - done, 1u << 24));
        if (!ReadFile(f, out->data() + done, want, &got, nullptr) || got == 0) break;
        done += got;
    }
    CloseHandle(f);
    // A file that shrank while it was read is taken as it was read; the layout check decides.
    out->resize(done);
    return true;
}

void AttachCallerOutput() {
    const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN) return;
    // A GUI program started from a command prompt has no console of its own: borrow the prompt's.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
        SetConsoleOutputCP(CP_UTF8);
    }
}

}  // namespace card
