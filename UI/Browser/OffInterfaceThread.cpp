#include "Browser/OffInterfaceThread.h"

#include <QCoreApplication>
#include <QPointer>

#include <memory>
#include <system_error>
#include <thread>

#include "MainThreadHandOver.h"

namespace velmora::browser::detail {

void RunOffInterfaceThread(QObject* context, std::function<void()> work,
                           std::function<void()> done) {
    QPointer<QObject> guard(context);
    auto run = [guard, work = std::move(work), done = std::move(done)]() mutable {
        work();
        // The application object outlives every window: the context is
        // looked at only on its own thread.
        // Through the program's one hand-over, which the thread checker sees.
        if (QCoreApplication* app = QCoreApplication::instance())
            qthandover::PostToMainThread(app, [guard, done = std::move(done)] {
                if (guard != nullptr)
                    done();
            });
    };
    auto shared = std::make_shared<decltype(run)>(std::move(run));
    try {
        // Not joined: a check stuck on a dead network disk must not hold
        // the window that asked for it, nor the program's end.
        std::thread([shared] { (*shared)(); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the answer still comes, late rather than
        // never.
        (*shared)();
    }
}

}  // namespace velmora::browser::detail
