/*
 * Passes each posted task to a HandOver made with the poster, which runs the tasks one at a time,
 * in posting order, on the constructing thread's event loop.
 */
#include "QtPoster.h"

namespace velmora::bridge {

QtPoster::QtPoster() = default;

void QtPoster::Post(std::function<void()> task) {
    // Returns at once from any thread; the task runs later, when that thread's event loop handles
    // the queued call.
    m_handOver.Post(std::move(task));
}

}  // namespace velmora::bridge
