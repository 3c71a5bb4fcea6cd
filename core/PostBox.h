#pragma once
// How a worker reaches the object on the user-interface thread that waits for its reports: a
// report is posted, never sent, so the worker never waits for that thread; once the receiver
// has gone, further reports are dropped instead of being posted to an object that no longer
// exists. Reports arrive in the order they were posted, whichever of the two ways they take.

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora {

class PostBox {
public:
    explicit PostBox(QObject* receiver) : receiver_(receiver) {}
    PostBox(const PostBox&) = delete;
    PostBox& operator=(const PostBox&) = delete;

    // Posts the event to the receiver; false when the receiver has gone (the event is then
    // discarded).
    bool Post(std::unique_ptr<QEvent> event) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!receiver_) return false;
        QCoreApplication::postEvent(receiver_, event.release());
        return true;
    }
    // Runs call on the receiver's thread; false when the receiver has gone. A call still queued
    // when the receiver goes is dropped with it, so call may use the receiver freely.
    bool Call(std::function<void()> call) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!receiver_) return false;
        QMetaObject::invokeMethod(receiver_, std::move(call), Qt::QueuedConnection);
        return true;
    }
    // Called by the receiver before it goes; reports already posted die with it.
    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        receiver_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* receiver_;
};

}  // namespace velmora
