#pragma once
// The mail password in the desktop's secret store, where the desktop has one. Every call
// returns at once; answers come back on the user-interface thread. A pending write keeps the
// application running (for a bounded time) so that a password changed just before closing is
// not lost.

#include <QObject>
#include <QString>
#include <functional>

namespace velmora {

class TPasswordStore : public QObject {
    Q_OBJECT
public:
    // Off for tests and sessions without a desktop bus; the settings file then keeps the password.
    static bool Enabled;

    // key names the entry; it includes the settings file's path so that separate installations
    // (and test runs) never share or overwrite each other's password.
    TPasswordStore(const QString& key, QObject* parent);

    enum class State { Unknown, Available, Unavailable };
    State StoreState() const { return state_; }
    // What the store held when last read or written.
    QString StoredPassword() const { return stored_; }

    // found is false for a store without an entry; unavailable stores answer with State::Unavailable.
    void Read(std::function<void(bool found, const QString& password)> done);
    // An empty password removes the entry. done(false) when the store refused it.
    void Write(const QString& password, std::function<void(bool ok)> done);

private:
    QString key_;
    State state_ = State::Unknown;
    QString stored_;
};

}  // namespace velmora
