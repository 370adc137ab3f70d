// Work that may wait on a disk (checks of a chosen destination folder walk
// sysfs and stat folders that may lie on a slow or network disk) runs on a
// thread of its own; its answer comes back to the interface thread, which
// keeps running its events meanwhile. The program's end waits a while for
// the checks still running, and none hands an answer over after it.
#pragma once

#include <QEventLoop>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora::ui {

namespace detail {

// Runs `work` on a new thread, then `done` on the interface thread unless
// `context` is gone by then. What `work` did is seen by `done` through a
// lock of ours (the queued call only wakes the interface thread).
void RunOffInterfaceThread(QObject* context, std::function<void()> work,
                           std::function<void()> done);

template <typename T>
struct Answer {
    std::mutex mutex;
    std::optional<T> value;
};

}  // namespace detail

// At the program's end, before what the checks use goes: no check begins or
// hands an answer over any more, and those under way are waited for, at
// most `bound`. False when some were still running at the bound (stuck on
// a dead disk: they then hand nothing over).
bool FinishOffInterfaceThreads(std::chrono::milliseconds bound);
// Checks running now (tests).
int OffInterfaceThreadsRunning();

// `done` gets the answer of `work` on the interface thread; never called when
// `context` was destroyed before the answer came.
template <typename T>
void CheckOffInterfaceThread(QObject* context, std::function<T()> work,
                             std::function<void(T)> done) {
    auto answer = std::make_shared<detail::Answer<T>>();
    detail::RunOffInterfaceThread(
        context,
        [answer, work = std::move(work)] {
            T value = work();
            std::lock_guard hold(answer->mutex);
            answer->value = std::move(value);
        },
        [answer, done = std::move(done)] {
            std::optional<T> value;
            {
                std::lock_guard hold(answer->mutex);
                value = std::move(answer->value);
            }
            if (value)
                done(std::move(*value));
        });
}

// The answer of `work`, the interface thread running its events until it
// comes; none when the program's event loops were told to end first.
template <typename T>
std::optional<T> AwaitOffInterfaceThread(std::function<T()> work) {
    QEventLoop loop;
    auto result = std::make_shared<std::optional<T>>();
    CheckOffInterfaceThread<T>(&loop, std::move(work), [result, &loop](T value) {
        *result = std::move(value);
        loop.quit();
    });
    // The answer is delivered only by a turn of the event loop.
    loop.exec();
    return std::move(*result);
}

}  // namespace velmora::ui
