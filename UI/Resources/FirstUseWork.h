// Work Qt and the windows do once, the first time something is painted,
// taken out of the interface thread's event loop so that no window the user
// looks at waits for it:
// - the theme icons' pictures read and decoded, and the image-format
//   plugins loaded (the disk list's first rows, the first picture read):
//   on a worker, while the first windows are made and shown;
// - fontconfig's configuration read, the font database filled and the
//   windows' font loaded (the first text drawn): on the calling thread,
//   before the first window and before the event loop first runs. The
//   first paint needs them at once, so a worker could not be through
//   before it (the first paint then waited on Qt's font lock for the rest):
//   here they cost the start what the first paint no longer pays.
// On a busy machine each of these had held the interface thread for
// 50-200 ms during the first paints.
//
// The worker's steps are safe off the interface thread in Qt 6:
// QImageReader and QImage are reentrant, and the plugin loader hands its
// plugins to the main thread. An icon the interface thread asks for before
// the worker made it ready is read there as before.
#pragma once

#include <thread>

namespace velmora::ui {

class FirstUseWork {
public:
    // Starts the worker and fills the fonts. Make it after the application
    // object and ImageRegistry::StopThemeLookups, before the first window.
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
