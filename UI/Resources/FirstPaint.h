// Work Qt and the windows otherwise do the first time something is painted,
// done before the first window while no event loop runs yet, so that no
// window the user looks at waits for it: fontconfig's configuration read,
// the font database filled and the windows' faces loaded (the first text
// drawn), the theme icons' pictures read and decoded (the disk list's first
// rows) and the image-format plugins loaded (the first picture read). On a
// busy machine each had held the interface thread for 50-200 ms during the
// first paints. It costs the start what the first paints no longer pay.
//
// All of it runs on the calling thread: a worker reading pictures through
// Qt's statics could still run when a second copy of the program ends at
// once, which destroys those statics under it.
#pragma once

namespace velmora::ui {

// Call after the application object and ImageRegistry::StopThemeLookups,
// before the first window.
void PrepareFirstPaint();

}  // namespace velmora::ui
