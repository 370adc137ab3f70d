// The program's main-thread poster: tasks travel through Qt's event queue
// of the thread that made the poster (the GUI thread), one event per task.
#pragma once

#include "MainThread.h"
#include "MainThreadHandOver.h"

namespace velmora::bridge {

class QtPoster final : public IMainThreadPoster {
public:
    // Make it on the thread whose event loop is to run the tasks.
    QtPoster();
    void Post(std::function<void()> task) override;

private:
    // The same hand-over the windows' workers use, which ThreadSanitizer sees.
    qthandover::HandOver m_handOver;
};

}  // namespace velmora::bridge
