// Pictures by name: the windows ask for "next_normal" or "0IconImage" and get
// the program's own drawing, or the desktop theme's icon where one says the
// same thing (disks, folders, kinds of files).
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>

namespace velmora::ui {

enum class ImageOrigin {
    Drawn,        // one of our SVG files
    Themed,       // an icon of the Adwaita theme
    Placeholder,  // nobody drew it: a labelled grey box
};

class ImageRegistry {
public:
    // Where the picture of a name comes from. A themed name whose icon is
    // not installed counts as a placeholder.
    static ImageOrigin Origin(const QString& name);

    // The picture at its own size (SVG drawings keep their document size,
    // theme icons are 32 x 32). A name nobody drew gives a labelled
    // placeholder and logs the name once.
    static QPixmap Pixmap(const QString& name);
    // The same picture drawn at another size.
    static QPixmap Pixmap(const QString& name, const QSize& size);
    static QIcon Icon(const QString& name);
    static QSize NaturalSize(const QString& name);

    // Every name the registry knows, drawn or themed.
    static QStringList KnownNames();
    // Names that were asked for and fell back to the placeholder.
    static QStringList PlaceholderNamesAsked();

    // Keeps Qt's own icon lookups (its file panels, its style) off the icon
    // themes' folders. Run as root without a desktop, Qt falls back to the
    // "hicolor" theme, which holds none of the icons it asks for: where that
    // theme's cache is older than its folders, every name is probed in each
    // of its hundreds of folders (tens of thousands of file checks, seconds
    // before a folder panel opens) only to end with Qt's built-in pictures,
    // which it now takes at once. The program's own pictures are read from
    // their files as before. Called once, before the first window.
    static void StopThemeLookups();

    // Reads and decodes every theme icon's pictures now (each icon file
    // holds every size up to 512x512: tens of milliseconds on a busy
    // machine), so that the first paints of the disk list and the trees
    // read none. Call after StopThemeLookups, before the first window.
    static void PrepareThemePictures();
    // Called with each theme picture file as it is read; none by default.
    static void SetThemeFileObserverForTests(std::function<void(const QString&)> observer);
};

}  // namespace velmora::ui
