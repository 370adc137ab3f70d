#include "MainThreadHandOver.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

namespace velmora::qthandover {

HandOver::HandOver(QThread* runsOn) {
    // Still on the making thread: it may give the receiver away.
    if (runsOn != nullptr)
        m_receiver.moveToThread(runsOn);
}

void HandOver::Post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_tasks.push_back(std::move(task));
    }
    QMetaObject::invokeMethod(&m_receiver, "runOne", Qt::QueuedConnection);
}

void HandOverReceiver::runOne() {
    std::function<void()> task;
    {
        std::lock_guard<std::mutex> hold(owner_.m_lock);
        // One task per call, in the order they were handed in.
        if (!owner_.m_tasks.empty()) {
            task = std::move(owner_.m_tasks.front());
            owner_.m_tasks.pop_front();
        }
    }
    if (task)
        task();
}

namespace {

HandOver& MainThreadOne() {
    // Kept to the end of the process: a worker's last post must find it.
    // Before the application object, the calling thread stands for it.
    static HandOver* const handOver = new HandOver(
        QCoreApplication::instance() != nullptr ? QCoreApplication::instance()->thread() : nullptr);
    return *handOver;
}

// Made on the main thread as the application object is made: made by a
// worker's first post, it would reach the main thread through Qt's queue,
// a hand-over ThreadSanitizer cannot see.
void MakeMainThreadOne() {
    MainThreadOne();
}
Q_COREAPP_STARTUP_FUNCTION(MakeMainThreadOne)

}  // namespace

void PostToMainThread(QObject* context, std::function<void()> task) {
    MainThreadOne().Post([guard = QPointer<QObject>(context), task = std::move(task)] {
        if (guard != nullptr)
            task();
    });
}

}  // namespace velmora::qthandover
