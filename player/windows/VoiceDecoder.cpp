// The voice greeting on Windows: decoded by Windows' own MP3 codec in a child process, which is
// this very program started with --decode-voice. The child takes the MP3 on standard input and
// writes the same sample stream the Linux voice module writes, so the player reads it with the
// shared parser. A hostile MP3 can only take the child down: the card goes on without its voice.

#include "VoiceModule.h"

#include "WinFiles.h"

#include <algorithm>
#include <windows.h>

namespace card {

namespace {

// The child lives in a job that dies with the card and cannot grow past what a voice needs.
HANDLE makeJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION | JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.ProcessMemoryLimit = 512u << 20;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

}  // namespace

VoiceDecoder::~VoiceDecoder() { stop(); }

void VoiceDecoder::stop() {
    if (pipe_) CloseHandle(pipe_);
    pipe_ = nullptr;
    if (process_) {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 5000);
        DWORD code = 0;
        if (GetExitCodeProcess(process_, &code)) status_ = code;
        CloseHandle(process_);
        process_ = nullptr;
    }
    // With the child gone its end of the input pipe is closed, so the feeder's write returns.
    if (feeder_.joinable()) feeder_.join();
    if (job_) CloseHandle(job_);
    job_ = nullptr;
}

bool VoiceDecoder::start(Bytes /*module*/, Bytes mp3, std::string* error) {
    stop();
    ended_ = false;
    status_ = ~0ul;
    parser_ = PcmStreamParser();
    if (mp3.empty()) {
        *error = "the voice greeting is empty";
        return false;
    }
    const std::wstring self = SelfPath();
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (self.empty() || !CreatePipe(&inRead, &inWrite, &inherit, 1 << 16) || !CreatePipe(&outRead, &outWrite, &inherit, 1 << 16)) {
        for (HANDLE h : {inRead, inWrite, outRead, outWrite, nul})
            if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        *error = "the voice decoder cannot be started";
        return false;
    }
    // Only the child's ends are inherited, and only by this child.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE handles[3] = {inRead, outWrite, nul};
    const int handleCount = nul != INVALID_HANDLE_VALUE ? 3 : 2;
    SIZE_T attrSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::vector<unsigned char> attrBuf(attrSize);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    const bool haveAttrs = InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) &&
                           UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                                     sizeof(HANDLE) * size_t(handleCount), nullptr, nullptr);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = haveAttrs ? sizeof si : sizeof si.StartupInfo;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = inRead;
    si.StartupInfo.hStdOutput = outWrite;
    si.StartupInfo.hStdError = nul != INVALID_HANDLE_VALUE ? nul : outWrite;
    if (haveAttrs) si.lpAttributeList = attrs;
    std::wstring command = L"\"" + self + L"\" --decode-voice";
    PROCESS_INFORMATION pi{};
    const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | (haveAttrs ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL started =
        CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si.StartupInfo, &pi);
    if (haveAttrs) DeleteProcThreadAttributeList(attrs);
    for (HANDLE h : {inRead, outWrite, nul})
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!started) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        *error = "the voice decoder cannot be started";
        return false;
    }
    job_ = makeJob();
    if (job_) AssignProcessToJobObject(job_, pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pipe_ = outRead;
    // The MP3 goes in from a thread of its own while the samples come out here.
    feeder_ = std::thread([inWrite, mp3] {
        size_t done = 0;
        while (done < mp3.size()) {
            DWORD wrote = 0;
            const DWORD chunk = DWORD(std::min<size_t>(mp3.size() - done, 1 << 16));
            if (!WriteFile(inWrite, mp3.data() + done, chunk, &wrote, nullptr) || wrote == 0) break;
            done += wrote;
        }
        CloseHandle(inWrite);
    });
    return true;
}

bool VoiceDecoder::read(std::vector<float>* out, size_t maxFrames, int timeoutMs) {
    if (ended_ || !pipe_) return false;
    const size_t target = out->size() + maxFrames * 2;
    unsigned char buf[16384];
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(std::max(0, timeoutMs));
    while (out->size() < target) {
        // Anonymous pipes cannot wait with a time-out: look, then sleep a little.
        DWORD avail = 0;
        if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &avail, nullptr)) {
            ended_ = true;  // the child closed its end: the stream is over
            CloseHandle(pipe_);
            pipe_ = nullptr;
            return false;
        }
        if (avail == 0) {
            if (GetTickCount64() >= deadline) return true;  // nothing yet: try again later
            Sleep(2);
            continue;
        }
        DWORD n = 0;
        if (!ReadFile(pipe_, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) || n == 0) {
            ended_ = true;
            CloseHandle(pipe_);
            pipe_ = nullptr;
            return false;
        }
        if (!parser_.feed(buf, n, out)) {
            ended_ = true;
            stop();
            return false;
        }
    }
    return true;
}

bool VoiceDecoder::exitedCleanly() {
    if (process_) {
        // The stream is over: the child is ending; one that hangs on is not clean.
        if (WaitForSingleObject(process_, 5000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
        DWORD code = 1;
        if (GetExitCodeProcess(process_, &code)) status_ = code;
        CloseHandle(process_);
        process_ = nullptr;
    }
    return status_ == 0;
}

}  // namespace card
