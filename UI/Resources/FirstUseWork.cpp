#include "FirstUseWork.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageReader>

#include "FontRegistry.h"
#include "ImageRegistry.h"

namespace velmora::ui {

FirstUseWork::FirstUseWork() {
    worker_ = std::thread([] {
        // The disk list's icons first (ImageRegistry's order), then the
        // plugins the program's other pictures are read through.
        ImageRegistry::PrepareThemePictures();
        QImageReader::supportedImageFormats();
    });
    // The database, then the face and glyph metrics of the windows' family
    // in this thread's font cache (each thread keeps its own).
    QFontDatabase::families();
    for (const char* name : {"Helvetica", "Helvetica Light", "Helvetica Bold"}) {
        const QFontMetrics metrics(FontRegistry::Font(QLatin1String(name), 13));
        metrics.horizontalAdvance(QStringLiteral("Velmora 0123456789"));
    }
    // Labels without a font of their own: the application's.
    QFontMetrics(QGuiApplication::font()).horizontalAdvance(QStringLiteral("Velmora 0123456789"));
}

FirstUseWork::~FirstUseWork() {
    wait();
}

void FirstUseWork::wait() {
    if (worker_.joinable())
        worker_.join();
}

}  // namespace velmora::ui
