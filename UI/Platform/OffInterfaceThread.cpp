#include "UIPlatform/OffInterfaceThread.h"

#include <QCoreApplication>
#include <QPointer>

#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>

#include "MainThreadHandOver.h"

namespace velmora::ui {

namespace {

// The checks in flight, and whether the program is ending. Never freed: a
// check stuck past the end's bound still finds it.
struct InFlight {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    bool ending = false;
};

InFlight& Checks() {
    static InFlight* const checks = new InFlight;
    return *checks;
}

}  // namespace

namespace detail {

void RunOffInterfaceThread(QObject* context, std::function<void()> work,
                           std::function<void()> done) {
    InFlight& checks = Checks();
    {
        std::lock_guard hold(checks.mutex);
        // The end has come: nothing would take the answer.
        if (checks.ending)
            return;
        ++checks.running;
    }
    QPointer<QObject> guard(context);
    auto run = [guard, work = std::move(work), done = std::move(done), &checks]() mutable {
        work();
        std::lock_guard hold(checks.mutex);
        // Handed over under the lock: the end, once it took the lock, knows
        // no answer reaches the application object it is about to destroy.
        // Through the program's one hand-over, which the thread checker sees.
        if (!checks.ending) {
            if (QCoreApplication* app = QCoreApplication::instance())
                qthandover::PostToMainThread(app, [guard, done = std::move(done)] {
                    if (guard != nullptr)
                        done();
                });
        }
        --checks.running;
        checks.idle.notify_all();
    };
    auto shared = std::make_shared<decltype(run)>(std::move(run));
    try {
        // Not joined: a check stuck on a dead network disk must not hold
        // the window that asked for it; the end waits for it a while only.
        std::thread([shared] { (*shared)(); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the answer still comes, late rather than
        // never.
        (*shared)();
    }
}

}  // namespace detail

bool FinishOffInterfaceThreads(std::chrono::milliseconds bound) {
    InFlight& checks = Checks();
    std::unique_lock hold(checks.mutex);
    checks.ending = true;
    return checks.idle.wait_for(hold, bound, [&] { return checks.running == 0; });
}

int OffInterfaceThreadsRunning() {
    InFlight& checks = Checks();
    std::lock_guard hold(checks.mutex);
    return checks.running;
}

}  // namespace velmora::ui
