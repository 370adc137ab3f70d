// Work finished on another thread handed to a thread's event loop. The tasks
// wait under a lock of our own rather than inside Qt's queued calls: the
// hand-over between threads is then one that ThreadSanitizer sees (Qt's own
// locks are invisible to it, so whatever a queued lambda carries would look
// shared without a lock). Each task is announced by a queued call by name,
// whose event Qt itself makes: nothing our code wrote on the posting thread
// travels in it.
#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

class QThread;

namespace velmora::qthandover {

class HandOver;

// Lives on the running thread; the queued calls to it run there.
class HandOverReceiver final : public QObject {
    Q_OBJECT
public:
    explicit HandOverReceiver(HandOver& owner) : owner_(owner) {}
    Q_INVOKABLE void runOne();

private:
    HandOver& owner_;
};

class HandOver final {
public:
    // The tasks run on `runsOn`'s event loop; null: the making thread's.
    explicit HandOver(QThread* runsOn = nullptr);
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    // Queues the task; returns at once, from any thread.
    void Post(std::function<void()> task);

private:
    friend class HandOverReceiver;
    std::mutex m_lock;
    std::deque<std::function<void()>> m_tasks;
    // Last: it goes first, with the calls still queued for it.
    HandOverReceiver m_receiver{*this};
};

// Runs `task` on the application's main thread, from its event loop, unless
// `context` (an object of that thread, alive during the call) is gone by
// then: what a queued QMetaObject::invokeMethod on `context` does, through
// the hand-over above. Callable from any thread.
void PostToMainThread(QObject* context, std::function<void()> task);

}  // namespace velmora::qthandover
