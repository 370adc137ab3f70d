// Work Qt and the windows do once, the first time something is painted,
// done ahead on a worker thread so that the interface thread does not pay
// for it while the user looks at a window: fontconfig's configuration read
// and the font database filled (the first text drawn), the image-format
// plugins loaded (the first picture read), and the theme icons' pictures
// read and decoded (the disk list's first rows). On a busy machine each of
// these held the interface thread for 50-200 ms.
//
// Each step is safe off the interface thread in Qt 6: QFontDatabase's
// functions are thread-safe, QImageReader and QImage are reentrant, and the
// plugin loader hands its plugins to the main thread. When the interface
// thread needs one of these before the worker is through, Qt's own lock
// makes it wait for that step (never longer than doing it itself), and the
// theme pictures it reads itself.
#pragma once

#include <thread>

namespace velmora::ui {

class FirstUseWork {
public:
    // Starts the worker. Make it after the application object and
    // ImageRegistry::StopThemeLookups, before the first window.
    FirstUseWork();
    // Waits for the worker (it reads local files only).
    ~FirstUseWork();
    FirstUseWork(const FirstUseWork&) = delete;
    FirstUseWork& operator=(const FirstUseWork&) = delete;

    // Waits for the worker's end.
    void wait();

private:
    std::thread worker_;
};

}  // namespace velmora::ui
