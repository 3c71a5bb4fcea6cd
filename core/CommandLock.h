#pragma once
// The lock of the contact and send commands: they are off while a build command's worker or a
// mail run is under way, and come back only when neither is, so the end of one never unlocks
// what the other still relies on. It also knows whether the window has been asked to close,
// which the runs read when they end.

#include <QObject>

namespace velmora {

class CommandLock : public QObject {
    Q_OBJECT
public:
    explicit CommandLock(QObject* parent = nullptr) : QObject(parent) {}

    // The contact and send commands may be used.
    bool CommandsEnabled() const { return enabled_; }
    bool BuildRunning() const { return build_; }
    bool MailRunning() const { return mail_; }
    bool Closing() const { return closing_; }

    // A command is about to start: the commands go off, before it is known whether a run
    // follows (a send command that finds nothing to send unlocks again at once).
    void Lock() { set(false); }
    // A command has ended: the commands come back unless a build or a mail run is under way.
    void Unlock() { set(true); }
    // A build command's worker, or a mail run, begins and ends.
    void BeginBuild() { build_ = true; Lock(); }
    void EndBuild() { build_ = false; Unlock(); }
    void BeginMail() { mail_ = true; Lock(); }
    void EndMail() { mail_ = false; Unlock(); }
    // The window has been asked to close; nothing takes it back.
    void SetClosing() { closing_ = true; }

signals:
    // Each time the lock is set, also to the state it already had, so that commands changed
    // meanwhile by other rules are brought back in line.
    void Changed(bool commandsEnabled);

private:
    void set(bool on) {
        enabled_ = on && !build_ && !mail_;
        emit Changed(enabled_);
    }

    bool enabled_ = true;
    bool build_ = false;
    bool mail_ = false;
    bool closing_ = false;
};

}  // namespace velmora
