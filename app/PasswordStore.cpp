#include "PasswordStore.h"

#include <QEventLoopLocker>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <memory>

namespace velmora {

namespace {

const QString ServiceName = QStringLiteral("Velmora");
// How long a pending write may hold the application open after its window has closed.
constexpr int WriteGraceMs = 15000;

bool desktopBusPresent() { return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"); }

}  // namespace

bool TPasswordStore::Enabled = true;

TPasswordStore::TPasswordStore(const QString& key, QObject* parent) : QObject(parent), key_(key) {
    if (!Enabled || !desktopBusPresent()) state_ = State::Unavailable;
}

void TPasswordStore::Read(std::function<void(bool, const QString&)> done) {
    if (state_ == State::Unavailable) return;
    auto* job = new QKeychain::ReadPasswordJob(ServiceName, this);
    job->setKey(key_);
    connect(job, &QKeychain::Job::finished, this, [this, job, done](QKeychain::Job*) {
        if (job->error() == QKeychain::NoError) {
            state_ = State::Available;
            stored_ = job->textData();
            done(true, stored_);
        } else if (job->error() == QKeychain::EntryNotFound) {
            state_ = State::Available;
            stored_.clear();
            done(false, QString());
        } else {
            state_ = State::Unavailable;
        }
    });
    job->start();
}

void TPasswordStore::Write(const QString& password, std::function<void(bool)> done) {
    if (state_ != State::Available) {
        done(false);
        return;
    }
    QKeychain::Job* job = nullptr;
    if (password.isEmpty()) {
        job = new QKeychain::DeletePasswordJob(ServiceName);
        static_cast<QKeychain::DeletePasswordJob*>(job)->setKey(key_);
    } else {
        auto* w = new QKeychain::WritePasswordJob(ServiceName);
        w->setKey(key_);
        w->setTextData(password);
        job = w;
    }
    // The job outlives the window when it is started at close; it holds the application until
    // it answers or the grace time has passed.
    auto locker = std::make_shared<std::unique_ptr<QEventLoopLocker>>(std::make_unique<QEventLoopLocker>());
    QTimer::singleShot(WriteGraceMs, job, [locker] { locker->reset(); });
    connect(job, &QKeychain::Job::finished, this, [this, job, password, done, locker](QKeychain::Job*) {
        const bool ok = job->error() == QKeychain::NoError || (password.isEmpty() && job->error() == QKeychain::EntryNotFound);
        if (ok) stored_ = password;
        done(ok);
        locker->reset();
    });
    job->start();
}

}  // namespace velmora
