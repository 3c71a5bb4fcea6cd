// The program-wide backend. Looking for the sound server can take up to the probe's time-out
// (a server that accepts the connection but never answers), so the user-interface thread never
// does it itself: it asks whenShared, which looks on a thread of its own and calls back.

#include "AudioBackend.h"

#include <QObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace velmora {

namespace {

struct Probe {
    std::mutex m;
    std::condition_variable done;
    enum { Idle, Running, Done } state = Idle;
    std::shared_ptr<AudioBackend> backend;
};

// Never destroyed: a probe still running when the program ends must find it in place.
Probe& probe() {
    static Probe* p = new Probe;
    return *p;
}

}  // namespace

std::shared_ptr<AudioBackend> AudioBackend::shared() {
    Probe& p = probe();
    std::unique_lock lock(p.m);
    if (p.state == Probe::Running) p.done.wait(lock, [&] { return p.state == Probe::Done; });
    if (p.state == Probe::Done) return p.backend;
    p.state = Probe::Running;
    lock.unlock();
    std::shared_ptr<AudioBackend> found = connectPulse(ProbeTimeoutMs);
    if (!found) found = createUnavailable();
    lock.lock();
    p.backend = found;
    p.state = Probe::Done;
    p.done.notify_all();
    return found;
}

void AudioBackend::whenShared(QObject* context, std::function<void(std::shared_ptr<AudioBackend>)> ready) {
    {
        std::lock_guard lock(probe().m);
        if (probe().state == Probe::Done) {
            QMetaObject::invokeMethod(context, [ready, b = probe().backend] { ready(b); }, Qt::QueuedConnection);
            return;
        }
    }
    QThread* thread = QThread::create([] { shared(); });
    // The thread's end is reported on context's thread; a context destroyed meanwhile takes
    // its connection with it.
    QObject::connect(thread, &QThread::finished, context, [ready] { ready(shared()); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

bool TakeSoundUnavailableNotice() {
    static std::atomic<bool> told{false};
    return !told.exchange(true);
}

QString SoundUnavailableText() {
    return QStringLiteral("Sound is not available: no sound server answered. Recording and playing sound stay off "
                          "until Velmora is started again while a sound server (PulseAudio or PipeWire) is running.");
}

}  // namespace velmora
