#pragma once
// How a worker reaches its control: notices are posted, never sent, so the worker never waits
// for the user-interface thread; once the control has gone, further notices are dropped
// instead of being posted to an object that no longer exists.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <memory>
#include <mutex>

namespace velmora {

class PostBox {
public:
    explicit PostBox(QObject* receiver) : receiver_(receiver) {}
    PostBox(const PostBox&) = delete;
    PostBox& operator=(const PostBox&) = delete;

    // Posts the notice; false when the receiver has gone (the notice is then discarded).
    bool Post(std::unique_ptr<QEvent> event) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!receiver_) return false;
        QCoreApplication::postEvent(receiver_, event.release());
        return true;
    }
    // Called by the receiver before it goes; notices already posted die with it.
    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        receiver_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* receiver_;
};

}  // namespace velmora
